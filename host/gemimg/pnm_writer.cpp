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
      // Indices past the palette are black.
      colours_.assign(256, Rgb{});
      for (size_t i = 0; i < info.palette.size() && i < colours_.size(); ++i)
        colours_[i] = info.palette[i];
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
        // The palette as a full table of 256, so each pixel is one lookup.
        const Rgb* colour = colours_.data();
        for (uint32_t x = 0; x < w; ++x) {
          const Rgb c = colour[row[x]];
          out[3 * x] = c.r;
          out[3 * x + 1] = c.g;
          out[3 * x + 2] = c.b;
        }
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
  std::vector<Rgb> colours_; // Index8: the palette, 256 entries
};

} // namespace

std::unique_ptr<ImageWriter> OpenPnmWriter(std::FILE* out, const RasterInfo& info,
                                           FileFormat format) {
  return std::make_unique<PnmWriter>(out, info, format);
}
