// An IMG file opened for reading through the reader that reads it right:
// the plug-in for the standard black-and-white and 16-colour files its
// probe takes (what a Windows host sees), the host's own reader
// (imgcodec/) for every other GEM IMG file. convert, info, check and
// batch all open IMG files here, so the choice is made in one place.
#pragma once

#include "gemimg/host_file.h"
#include "gemimg/img_session.h"
#include "gemimg/img_variant_source.h"
#include "gemimg/plugin_api.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

enum class ImgReader { Plugin, Host };

// "the plug-in", "gemimg's own reader".
const char* ImgReaderWords(ImgReader reader);

// The choice, from whether the plug-in's probe took the file and from the
// file's first bytes (at least 18 for the exception): the plug-in whenever
// its probe takes the file, except for the plug-in's own true-colour header
// (9 words, ninth word 3, one plane), which its probe takes for black and
// white; the host's reader for every file the probe refuses.
ImgReader ChooseImgReader(bool probeTookIt, const uint8_t* head, size_t size);

class ImgInput {
public:
  // Probes through the plug-in, then, where ChooseImgReader says so, opens
  // the file with the host's reader. A stream is copied to a file first
  // (both readers go back), once its first bytes pass the host's header
  // check. Throws InputError when neither reads it: the host reader's
  // refusal in words ("not an IMG file: the header length is 3 words"); the
  // plug-in's own report was shown with -v. Interrupted passes through.
  ImgInput(const Plugin& plugin, InputFile& input);
  ~ImgInput();
  ImgInput(const ImgInput&) = delete;
  ImgInput& operator=(const ImgInput&) = delete;

  ImgReader Reader() const { return plugin_ ? ImgReader::Plugin : ImgReader::Host; }
  // Rows as they are handed over: Bits1 (0 = black), Index8 with the
  // palette, or Rgb24 (host: true and high colour).
  RasterInfo Raster() const;
  uint32_t Height() const { return Raster().height; }
  const ImgFacts& PluginFacts() const { return plugin_->Facts(); }           // Plugin
  const imgcodec::Description& HostDescription() const { return host_->Description(); } // Host
  // The variant, for every file: the host reader's description, or for the
  // plug-in's files their header as the host parses it, with the reading
  // the plug-in gives it (rows padded to 8 pixels, the default palette).
  const imgcodec::Description& Variant() const { return host_ ? host_->Description() : header_; }
  // Plugin, after Read: how far the plug-in read the file (-1 unknown).
  int64_t PluginOffset() const;
  // Host, after Read: where the image data ended and what follows it.
  const imgcodec::ReadProgress& HostProgress() const { return host_->Progress(); }

  // Hands every row to onLine (line number, row) once. onLine may throw; the
  // read then stops and the exception is rethrown. A stop of the read itself
  // (the file ends early, damaged data, an interrupt) is the outcome.
  ReadOutcome Read(const std::function<void(uint32_t, const uint8_t*)>& onLine);
  // The row that zero bytes of image data give: white in black-and-white
  // and 16-colour files (no ink), palette index 0 in other palette files,
  // black in direct colour. For the rows a salvaged read did not reach.
  void BlankRow(uint8_t* row) const;

private:
  std::unique_ptr<ImgSource> plugin_;
  std::unique_ptr<ImgVariantSource> host_;
  imgcodec::Description header_;
  int fd_ = -1; // the plug-in's descriptor
};
