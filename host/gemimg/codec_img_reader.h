// gemimg's own reader: the codec's variant reader (imgcodec/) as an
// ImageReader, for the IMG files the plug-in does not read right, and the
// words `info` and `check` show of a description.
#pragma once

#include "gemimg/raster.h"
#include "imgcodec/variant_reader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One IMG file read by the variant reader. Rows are Bits1 (0 = black) for a
// black-and-white file, Index8 with the file's (or the default) palette up
// to 8 planes, Rgb24 for true and high colour.
class CodecImgReader : public ImageReader {
public:
  // Throws InputError: the file cannot be opened, or the reader's refusal
  // in words ("XIMG with 12 planes is not supported").
  explicit CodecImgReader(const std::string& path);
  // Reads an open binary stream from where it stands; the stream stays the
  // caller's and must outlive the source.
  explicit CodecImgReader(std::FILE* stream);
  // Reads an open binary stream whose header phase and layout are done
  // (imgcodec::ReadHeader, SettleLayout): from its start again when it
  // seeks, else from right after the header.
  CodecImgReader(std::FILE* stream, const imgcodec::Description& settled);
  ~CodecImgReader() override;
  CodecImgReader(const CodecImgReader&) = delete;
  CodecImgReader& operator=(const CodecImgReader&) = delete;

  // Throws InputError when the read stops ("the read stopped at line 65 of
  // 152: the file ends before the image is complete (at byte 6671)"); the
  // rows handed over before stay valid, and Progress() says where it was.
  void ReadRow(uint8_t* row) override;

  const imgcodec::Description& Description() const { return reader_->Desc(); }
  const imgcodec::ReadProgress& Progress() const { return reader_->Progress(); }
  // The row that zero bytes of image data give (no ink: palette index 0,
  // black in direct colour), for the rows of an image that were not read.
  void BlankRow(uint8_t* row) const;

private:
  void Open(const imgcodec::Description* settled = nullptr);

  std::FILE* file_ = nullptr; // when opened here
  std::FILE* stream_ = nullptr;
  std::unique_ptr<imgcodec::StdioSource> source_;
  std::unique_ptr<imgcodec::VariantReader> reader_;
  std::vector<uint8_t> indices_; // Bits1: the reader's row before packing
  bool inkIsOne_ = true;         // Bits1: index 1 is black
};

// What `info` and `check` say of a file: its description, or why the
// variant reader refuses it.
struct VariantFacts {
  bool ok = false;
  imgcodec::Description description;
  std::string refusal;
  int64_t fileSize = -1;
};
VariantFacts DescribeVariant(const std::string& path);
// The same of an open binary stream, from where it stands (left wherever
// the reader's walks leave it); fileSize is left at -1.
VariantFacts DescribeVariant(std::FILE* stream);

// The description as (label, value) lines for `info`: header kind and
// length, version, size, planes, layout, pattern length, pixel size,
// palette and its source, padding, and notes.
std::vector<std::pair<std::string, std::string>> VariantInfoLines(const imgcodec::Description& d);

// The words for a stopped read: "the read stopped at line 65 of 152: ...".
std::string VariantStopWords(const imgcodec::Description& d, const imgcodec::ReadProgress& p);
