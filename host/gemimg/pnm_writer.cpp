// netpbm output: PBM (P4) for black-and-white rows, PPM (P6, maxval 255) for
// grey, palette and colour rows. Headers as netpbm's own tools write them.
#include "gemimg/raster.h"

#include "gemimg/os.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

class PnmWriter : public ImageWriter {
public:
  PnmWriter(std::FILE* out, const RasterInfo& info, FileFormat format) : out_(out), info_(info) {
    bool mono = info.kind == PixelKind::Bits1;
    if (format == FileFormat::Pbm && !mono) {
      throw OutputError("a colour image cannot be written as PBM (use .ppm, .pnm or .png)");
    }
    if (format == FileFormat::Pgm) throw OutputError("gemimg does not write PGM");
    pbm_ = mono && format != FileFormat::Ppm;
    int header = 0;
    if (pbm_) {
      header = std::fprintf(out_, "P4\n%u %u\n", info.width, info.height);
      rowBytes_ = RowBytes(PixelKind::Bits1, info.width);
    } else {
      header = std::fprintf(out_, "P6\n%u %u\n255\n", info.width, info.height);
      rowBytes_ = static_cast<size_t>(info.width) * 3;
      // Indices past the palette are black. Each colour is a word whose
      // bytes in memory are R, G, B and a spare one.
      colours_.assign(256, 0);
      for (size_t i = 0; i < info.palette.size() && i < colours_.size(); ++i) {
        const uint8_t bytes[4] = {info.palette[i].r, info.palette[i].g, info.palette[i].b, 0};
        std::memcpy(&colours_[i], bytes, sizeof bytes);
      }
    }
    // Rows are made in a batch of about 64 KiB and written together: one
    // stream call for many short rows.
    batch_.resize(rowBytes_ * std::max<size_t>(1, BatchBytes / std::max<size_t>(1, rowBytes_)));
    // The whole size is known now: header and rows.
    if (header > 0) {
      os::ReserveFileSpace(fileno(out_), header + static_cast<int64_t>(rowBytes_) * info.height);
    }
  }

  void WriteRow(const uint8_t* row) override {
    const uint32_t w = info_.width;
    uint8_t* out = batch_.data() + used_; // a local pointer: stores through it cannot move batch_
    if (pbm_) {
      // Host rows have 0 = black, PBM 1 = black; the bits past the width are 0.
      const size_t n = rowBytes_;
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~row[i]);
      if (w % 8) out[n - 1] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
    } else {
      switch (info_.kind) {
      case PixelKind::Bits1:
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
          out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
        }
        break;
      case PixelKind::Gray8:
        for (uint32_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
        break;
      case PixelKind::Index8: {
        // The palette as a full table of 256, so each pixel is one lookup
        // and one 4-byte store, whose spare byte the next pixel's covers;
        // the last pixel's three bytes alone, so that the batch's last row
        // stays in it.
        const uint32_t* colour = colours_.data();
        if (w == 0) break;
        for (uint32_t x = 0; x + 1 < w; ++x) std::memcpy(out + 3 * x, &colour[row[x]], 4);
        std::memcpy(out + 3 * (w - 1), &colour[row[w - 1]], 3);
        break;
      }
      case PixelKind::Rgb24: std::memcpy(out, row, 3 * static_cast<size_t>(w)); break;
      }
    }
    used_ += rowBytes_;
    if (used_ + rowBytes_ > batch_.size()) Flush();
  }

  void Finish() override {
    Flush();
    if (std::fflush(out_) != 0 || std::ferror(out_)) throw WriteFailed();
  }

private:
  static constexpr size_t BatchBytes = 1 << 16;

  void Flush() {
    const size_t n = used_;
    used_ = 0;
    if (n && std::fwrite(batch_.data(), 1, n, out_) != n) throw WriteFailed();
  }

  // With the system's words for the cause (a full disk, a quota).
  static OutputError WriteFailed() {
    return OutputError(std::string("cannot write the output file: ") +
                       (errno ? std::strerror(errno) : "the system gave no reason"));
  }

  std::FILE* out_;
  RasterInfo info_;
  bool pbm_ = false;
  size_t rowBytes_ = 0;
  std::vector<uint8_t> batch_; // whole rows, used_ bytes of them made
  size_t used_ = 0;
  std::vector<uint32_t> colours_; // Index8: the palette, 256 entries (R, G, B, spare)
};

} // namespace

std::unique_ptr<ImageWriter> OpenPnmWriter(std::FILE* out, const RasterInfo& info,
                                           FileFormat format) {
  return std::make_unique<PnmWriter>(out, info, format);
}
