// An IMG file opened for reading: the one face every command (convert,
// info, check, batch) reads IMG files through, whichever reader reads them.
//
// The header is read once (imgcodec's header phase) into a description or
// a typed refusal; where the header cannot tell how the records are laid
// out, a walk of the records settles it. Then one reader is chosen: the
// plug-in, through its entry points, for the standard black-and-white and
// 16-colour files it reads right (what a Windows host sees); gemimg's own
// reader (imgcodec's variant reader) for every other GEM IMG file, among
// them standard files whose plane lines are padded to 16 pixels or whose
// records run over their plane lines. Callers see one facts record and one
// progress record either way.
#pragma once

#include "gemimg/codec_img_reader.h"
#include "gemimg/host_file.h"
#include "gemimg/img_session.h"
#include "gemimg/plugin_api.h"
#include "imgcodec/variant_reader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

enum class ImgReader { Plugin, Codec };

// "the plug-in", "gemimg's own reader".
const char* ImgReaderWords(ImgReader reader);
// The reader's name in --json output: "plug-in", "gemimg".
const char* ImgReaderName(ImgReader reader);

// Whether the plug-in's probe takes a file of this header (version 1, 8 or
// 9 words, a ninth word of 0-3, a pixel size, 1 or 4 planes).
bool PluginTakes(const imgcodec::Description& d);
// The choice, from the settled description and the walk of its reading:
// the plug-in for a file it takes whose rows are plain bit planes padded to
// 8 pixels and whose records stay within their plane lines (the plug-in
// lets a record run on into the next plane line; gemimg's reader clips it
// there); gemimg's own reader for everything else.
ImgReader ChooseImgReader(const imgcodec::Description& d, const imgcodec::RecordWalk& walk);

// What every command shows of an IMG file, whichever reader reads it: the
// description, and what the plug-in's record says of a standard file,
// worked out by the same rules (the format's resolution rule) for both.
struct ImgFileFacts {
  imgcodec::Description description; // the header phase's, layout settled
  ImgReader reader = ImgReader::Codec;
  int64_t fileSize = -1;
  // Standard black-and-white and 16-colour files (1 or 4 bit planes, the
  // default palette): the plug-in's data type (64 or 8); 0 for the others.
  int32_t dataType = 0;
  int32_t xResolution = 0; // pixels per 10,000 inches; 0 when unknown
  int32_t yResolution = 0;
  uint32_t planeLineBytes = 0; // (width + 7) / 8 for bit planes, else 0
};

// How a read went, whichever reader read.
struct ImgReadProgress {
  uint32_t rows = 0;           // rows handed over
  bool complete = false;       // every row handed over
  std::string reason;          // not complete: why, in words
  int64_t dataEnd = -1;        // complete: the offset just after the image's records (-1 unknown)
  int64_t bytesRead = -1;      // how far into the file the reader read (-1 unknown)
  uint64_t clippedRecords = 0; // records that ran over the end of their plane line
};

// "black and white" and "16 colours" for the standard files, else the
// header's kind and planes: "XIMG, 8 planes".
std::string ImgKindWords(const ImgFileFacts& facts);

class ImgInput {
public:
  // Reads the header, settles the layout and chooses the reader. A stream
  // is copied to a file first (both readers go back), once its first bytes
  // pass the header phase. Throws InputError when no reader takes the file,
  // with the refusal in words ("not an IMG file: the header length is 3
  // words"; for a file of a format gemimg knows, which it is and what to
  // run); the plug-in's own report was shown with -v. Interrupted passes
  // through.
  ImgInput(const Plugin& plugin, InputFile& input);
  ~ImgInput();
  ImgInput(const ImgInput&) = delete;
  ImgInput& operator=(const ImgInput&) = delete;

  const ImgFileFacts& Facts() const { return facts_; }
  ImgReader Reader() const { return facts_.reader; }
  const imgcodec::Description& Description() const { return facts_.description; }
  // Rows as they are handed over: Bits1 (0 = black), Index8 with the
  // palette, or Rgb24 (true and high colour).
  RasterInfo Raster() const;
  uint32_t Height() const { return facts_.description.height; }

  // Hands every row to onLine (line number, row) once. onLine may throw; the
  // read then stops and the exception is rethrown. A stop of the read itself
  // (the file ends early, damaged data, an interrupt) is the outcome.
  ReadOutcome Read(const std::function<void(uint32_t, const uint8_t*)>& onLine);
  // After Read: where it stopped or where the image data ended.
  const ImgReadProgress& Progress() const { return progress_; }
  // The row that zero bytes of image data give: white in black-and-white
  // and 16-colour files (no ink), palette index 0 in other palette files,
  // black in direct colour. For the rows a salvaged read did not reach.
  void BlankRow(uint8_t* row) const;

private:
  ImgFileFacts facts_;
  imgcodec::RecordWalk walk_;
  ImgReadProgress progress_;
  std::unique_ptr<PluginImgReader> plugin_;
  std::unique_ptr<CodecImgReader> codec_;
  int fd_ = -1; // the plug-in's descriptor
};
