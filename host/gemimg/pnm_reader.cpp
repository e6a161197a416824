// netpbm input: P1-P6, one image (the first of a file), read a row at a time.
// Levels of other maxvals are scaled to 0-255; rows come out as Bits1 (PBM),
// Gray8 (PGM) or Rgb24 (PPM).
#include "gemimg/raster.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t MaxSide = 65535; // what an IMG header can hold

class PnmReader : public ImageReader {
public:
  explicit PnmReader(std::FILE* in) : in_(in) {
    if (std::fgetc(in_) != 'P') Fail("not a netpbm file");
    magic_ = std::fgetc(in_) - '0';
    if (magic_ < 1 || magic_ > 6) Fail("not a netpbm file");
    info_.width = Number("width");
    info_.height = Number("height");
    maxval_ = (magic_ == 1 || magic_ == 4) ? 1 : Number("maxval");
    if (maxval_ < 1 || maxval_ > 65535) Fail("bad maxval");
    if (info_.width == 0 || info_.height == 0) Fail("the image is empty");
    if (info_.width > MaxSide || info_.height > MaxSide) {
      Fail("larger than 65,535 pixels a side, which GEM IMG cannot hold");
    }
    if (magic_ >= 4) {
      // One character ends the header, as netpbm reads it: a whitespace, or a
      // comment to the end of its line ("255# made by ...\n").
      int c = std::fgetc(in_);
      if (c == EOF || !(std::isspace(c) || SkipComment(c))) Fail("bad header");
    }
    info_.kind = (magic_ == 1 || magic_ == 4)   ? PixelKind::Bits1
                 : (magic_ == 2 || magic_ == 5) ? PixelKind::Gray8
                                                : PixelKind::Rgb24;
    raw_.resize(static_cast<size_t>(info_.width) * (info_.kind == PixelKind::Rgb24 ? 3 : 1) *
                (maxval_ > 255 ? 2 : 1));
  }

  void ReadRow(uint8_t* row) override {
    const uint32_t w = info_.width;
    if (magic_ == 4) {
      size_t n = RowBytes(PixelKind::Bits1, w);
      if (!ReadRaw(row, n)) Fail("the file ends before the last row");
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~row[i]); // PBM: 1 = black
      return;
    }
    if (magic_ == 1) {
      size_t n = RowBytes(PixelKind::Bits1, w);
      for (size_t i = 0; i < n; ++i) row[i] = 0xFF;
      for (uint32_t x = 0; x < w; ++x) {
        int c;
        do c = std::fgetc(in_);
        while (c != EOF && (std::isspace(c) || SkipComment(c)));
        if (c != '0' && c != '1')
          Fail(c == EOF ? "the file ends before the last row" : "bad pixel");
        if (c == '1') row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
      }
      return;
    }
    size_t samples = static_cast<size_t>(w) * (info_.kind == PixelKind::Rgb24 ? 3 : 1);
    if (magic_ == 2 || magic_ == 3) {
      for (size_t i = 0; i < samples; ++i) row[i] = Scale(Number("pixel"));
      return;
    }
    if (maxval_ == 255) {
      // Samples are the levels already.
      if (!ReadRaw(row, samples)) Fail("the file ends before the last row");
      return;
    }
    size_t width = maxval_ > 255 ? 2 : 1;
    if (!ReadRaw(raw_.data(), width * samples)) Fail("the file ends before the last row");
    for (size_t i = 0; i < samples; ++i) {
      uint32_t v = width == 2 ? (raw_[2 * i] << 8 | raw_[2 * i + 1]) : raw_[i];
      if (v > maxval_) Fail("a sample is above maxval");
      row[i] = Scale(v);
    }
  }

private:
  [[noreturn]] void Fail(const char* what) { throw InputError(what); }

  // The rows of the binary formats, which follow the header to the end:
  // read in blocks of the chunk's size (straight from the file, past the
  // stream's small buffer) and handed out row by row.
  bool ReadRaw(void* destination, size_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
      if (chunkAt_ == chunkEnd_) {
        chunkAt_ = 0;
        chunkEnd_ = std::fread(chunk_.data(), 1, chunk_.size(), in_);
        if (chunkEnd_ == 0) return false;
      }
      const size_t take = std::min(count, chunkEnd_ - chunkAt_);
      std::memcpy(out, chunk_.data() + chunkAt_, take);
      chunkAt_ += take;
      out += take;
      count -= take;
    }
    return true;
  }

  bool SkipComment(int c) {
    if (c != '#') return false;
    while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(in_);
    return true;
  }

  uint32_t Number(const char* what) {
    int c;
    do c = std::fgetc(in_);
    while (c != EOF && (std::isspace(c) || SkipComment(c)));
    if (c == EOF || !std::isdigit(c)) Fail((std::string("bad ") + what).c_str());
    uint64_t value = 0;
    while (c != EOF && std::isdigit(c)) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > 0xFFFFFFFFu) Fail((std::string("bad ") + what).c_str());
      c = std::fgetc(in_);
    }
    if (c != EOF) std::ungetc(c, in_);
    return static_cast<uint32_t>(value);
  }

  uint8_t Scale(uint32_t v) const {
    if (v > maxval_) v = maxval_;
    if (maxval_ == 255) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>((v * 255 + maxval_ / 2) / maxval_);
  }

  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(1 << 18);
  size_t chunkAt_ = 0, chunkEnd_ = 0;
  std::FILE* in_; // the caller's
  int magic_ = 0;
  uint32_t maxval_ = 0;
  std::vector<uint8_t> raw_;
};

} // namespace

std::unique_ptr<ImageReader> OpenPnmReader(std::FILE* in) {
  return std::make_unique<PnmReader>(in);
}
