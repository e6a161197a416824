// PNG natively. Writing: 1-bit grey for black and white, a 4-bit palette
// image for 16 colours (8-bit palette for larger palettes), 8-bit grey and RGB
// otherwise. Reading, through libpng: 1-bit grey stays 1-bit; everything else
// comes out as 8-bit grey or RGB (palettes expanded, 16-bit samples
// stripped), with an alpha sample a pixel when the file has transparency.
// Interlaced files are read whole, pass by pass (each pass's rows kept as
// they come, so memory follows the data read, never the header's word
// alone), the only case in which memory grows with the image. A header
// whose picture the file's image data cannot hold is refused before any
// row is read (PngDataRefusal).
//
// libpng reports errors by longjmp; each call into it sits in a small
// function with nothing to destroy, and the C++ exception is thrown only
// after the jump has landed.
#include "gemimg/raster.h"

#include "gemimg/png_deflate.h"
#include "gemimg/png_filter.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct PngErrorText {
  char text[200] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  if (error) std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The writer puts the chunks together itself: libpng's writer would take
// the image data only through zlib, which is what made PNG output slow.
// Image data goes through FastDeflate by default, or zlib at the level asked
// for. Rows of 1-bit and palette images are not filtered (filtering does not
// help them, and libpng does not filter them either); grey and RGB rows get
// the filter of the least sum of absolute differences, libpng's rule.
class ZlibDeflate final : public IdatCompressor {
public:
  // imageData: the bytes to come. A window no larger than they need finds
  // the same matches, and zlib then sets up (and zeroes) a fraction of its
  // tables, which is most of the time a small image takes.
  ZlibDeflate(int level, bool filtered, uint64_t imageData) {
    int windowBits = 9;
    while (windowBits < 15 && (uint64_t{1} << windowBits) - MinLookahead < imageData) ++windowBits;
    if (deflateInit2(&z_, level, Z_DEFLATED, windowBits, 8,
                     filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
      throw OutputError("PNG: out of memory");
    }
  }
  ~ZlibDeflate() override { deflateEnd(&z_); }
  void Write(const uint8_t* data, size_t size) override { Run(data, size, Z_NO_FLUSH); }
  void Finish() override { Run(nullptr, 0, Z_FINISH); }

private:
  static constexpr uint64_t MinLookahead = 262; // zlib keeps this much of its window ahead
  void Run(const uint8_t* data, size_t size, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      z_.next_out = buffer_;
      z_.avail_out = sizeof buffer_;
      const int rc = deflate(&z_, flush);
      out_.insert(out_.end(), buffer_, buffer_ + (sizeof buffer_ - z_.avail_out));
      if (rc == Z_STREAM_END || (flush == Z_NO_FLUSH && z_.avail_in == 0 && z_.avail_out > 0))
        return;
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw OutputError("PNG: compression failed");
    }
  }
  z_stream z_{};
  uint8_t buffer_[1 << 14];
};

void PutBigEndian(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

class PngWriter : public ImageWriter {
public:
  PngWriter(std::FILE* out, const RasterInfo& info, int compression) : out_(out), info_(info) {
    if (info_.width == 0 || info_.height == 0)
      throw OutputError("PNG: an image without pixels cannot be written");
    uint8_t colourType = 0; // grey
    switch (info_.kind) {
    case PixelKind::Bits1: depth_ = 1; break;
    case PixelKind::Gray8: bpp_ = 1; break;
    case PixelKind::Rgb24:
      colourType = 2;
      bpp_ = 3;
      break;
    case PixelKind::Index8:
      colourType = 3;
      depth_ = info_.palette.size() <= 16 ? 4 : 8;
      break;
    }
    const size_t rowBytes =
        info_.kind == PixelKind::Index8 && depth_ == 4 ? (info_.width + 1) / 2 : RowBytes(info_);
    row_.assign(rowBytes + 1, 0);
    if (bpp_) {
      // The row and the one above, each after the zeros that the filters
      // take as the left neighbours of the first pixel; the chosen filter
      // is written to filtered_ (its byte first).
      current_.assign(pngfilter::LeadBytes + rowBytes, 0);
      previous_.assign(pngfilter::LeadBytes + rowBytes, 0);
      filtered_.assign(rowBytes + 1, 0);
    }
    // Small images go through zlib's level 6 by default: it takes a few
    // milliseconds there, and the fast encoder's block headers and greedy
    // matches would cost them up to a tenth more bytes.
    const uint64_t imageData = static_cast<uint64_t>(row_.size()) * info_.height;
    if (compression < 0 && imageData > SmallImageData) {
      deflate_ = MakeFastDeflate(row_.size());
      // The image data goes out as the segments are joined, in whole
      // chunks; at the end most of them are joined at once.
      deflate_->OnOutput([this] {
        if (deflate_->Output().size() >= IdatSize) WriteImageData();
      });
    } else {
      deflate_ = std::make_unique<ZlibDeflate>(compression < 0   ? 6
                                               : compression > 9 ? 9
                                                                 : compression,
                                               bpp_ != 0, imageData);
    }

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Put(signature, sizeof signature);
    uint8_t header[13] = {};
    PutBigEndian(header, info_.width);
    PutBigEndian(header + 4, info_.height);
    header[8] = depth_;
    header[9] = colourType; // compression, filter and interlace methods 0
    Chunk("IHDR", header, sizeof header);
    if (info_.kind == PixelKind::Index8) {
      const size_t n = std::min<size_t>(std::max<size_t>(info_.palette.size(), 1), 256);
      std::vector<uint8_t> colours(3 * n, 0);
      for (size_t i = 0; i < n && i < info_.palette.size(); ++i) {
        colours[3 * i] = info_.palette[i].r;
        colours[3 * i + 1] = info_.palette[i].g;
        colours[3 * i + 2] = info_.palette[i].b;
      }
      Chunk("PLTE", colours.data(), colours.size());
    }
    if (info_.dpiX > 0 && info_.dpiY > 0) {
      uint8_t phys[9] = {};
      PutBigEndian(phys, imgcodec::PixelsPerMetreFromDpi(info_.dpiX));
      PutBigEndian(phys + 4, imgcodec::PixelsPerMetreFromDpi(info_.dpiY));
      phys[8] = 1; // the metre
      Chunk("pHYs", phys, sizeof phys);
    }
  }

  void WriteRow(const uint8_t* row) override {
    if (rows_ == info_.height) throw OutputError("PNG: more rows than the image has");
    ++rows_;
    const size_t n = row_.size() - 1;
    if (bpp_) {
      WriteFiltered(row, n);
    } else {
      WriteUnfiltered(row, n);
    }
    if (deflate_->Output().size() >= IdatSize) WriteImageData();
  }

  void Finish() override {
    if (rows_ != info_.height) throw OutputError("PNG: fewer rows than the image has");
    deflate_->Finish();
    WriteImageData(true);
    Chunk("IEND", nullptr, 0);
    if (std::fflush(out_) != 0 || std::ferror(out_)) throw WriteFailed();
  }

private:
  static constexpr size_t IdatSize = 1 << 17;
  static constexpr uint64_t SmallImageData = 1 << 18;

  // Grey and RGB rows: the filter of the least sum of absolute differences,
  // libpng's rule. The row is copied once (the next row filters against
  // it); a row left unfiltered goes to the encoder from there.
  void WriteFiltered(const uint8_t* row, size_t n) {
    uint8_t* x = current_.data() + pngfilter::LeadBytes;
    const uint8_t* up = previous_.data() + pngfilter::LeadBytes;
    std::memcpy(x, row, n);
    const uint8_t kind = pngfilter::Choose(x, up, n, bpp_);
    filtered_[0] = kind;
    if (kind == pngfilter::None) {
      deflate_->Write(filtered_.data(), 1);
      deflate_->Write(x, n);
    } else {
      pngfilter::Apply(kind, x, up, n, bpp_, filtered_.data() + 1);
      deflate_->Write(filtered_.data(), n + 1);
    }
    current_.swap(previous_);
  }

  void WriteUnfiltered(const uint8_t* row, size_t n) {
    uint8_t* data = row_.data() + 1;
    if (info_.kind == PixelKind::Index8 && depth_ == 4) {
      const uint32_t pairs = info_.width / 2;
      for (uint32_t i = 0; i < pairs; ++i) {
        data[i] = static_cast<uint8_t>((row[2 * i] & 15) << 4 | (row[2 * i + 1] & 15));
      }
      if (info_.width % 2) data[pairs] = static_cast<uint8_t>((row[info_.width - 1] & 15) << 4);
    } else {
      std::memcpy(data, row, n);
      // Bits past the width are made white, whatever the caller left there.
      if (info_.kind == PixelKind::Bits1 && info_.width % 8) {
        data[n - 1] |= static_cast<uint8_t>(0xFF >> (info_.width % 8));
      }
    }
    deflate_->Write(row_.data(), row_.size());
  }

  // IDAT chunks of IdatSize bytes, and the rest at the end: the chunks do
  // not depend on when the encoder hands its bytes over (which, on
  // threads, varies from run to run).
  void WriteImageData(bool last = false) {
    std::vector<uint8_t>& data = deflate_->Output();
    size_t at = 0;
    for (; data.size() - at >= IdatSize; at += IdatSize) Chunk("IDAT", data.data() + at, IdatSize);
    if (last && at < data.size()) {
      Chunk("IDAT", data.data() + at, data.size() - at);
      at = data.size();
    }
    data.erase(data.begin(), data.begin() + static_cast<ptrdiff_t>(at));
  }

  void Chunk(const char* type, const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutBigEndian(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size) crc = crc32_z(crc, data, size);
    uint8_t tail[4];
    PutBigEndian(tail, static_cast<uint32_t>(crc));
    Put(head, sizeof head);
    if (size) Put(data, size);
    Put(tail, sizeof tail);
  }

  void Put(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, out_) != size) throw WriteFailed();
  }

  // With the system's words for the cause (a full disk, a quota).
  static OutputError WriteFailed() {
    return OutputError(std::string("PNG: cannot write the file: ") +
                       (errno ? std::strerror(errno) : "the system gave no reason"));
  }

  std::FILE* out_;
  RasterInfo info_;
  uint8_t depth_ = 8;
  uint8_t bpp_ = 0; // bytes a pixel for filtering; 0: rows go unfiltered
  uint32_t rows_ = 0;
  std::vector<uint8_t> row_; // filter byte and the row as PNG lays it out
  std::vector<uint8_t> current_, previous_, filtered_;
  std::unique_ptr<IdatCompressor> deflate_;
};

class PngReader : public ImageReader {
public:
  explicit PngReader(std::FILE* in) : in_(in), start_(ftello(in)) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
    if (!png_) throw InputError("out of memory");
    try {
      pngInfo_ = png_create_info_struct(png_);
      bool ok = pngInfo_ && Start();
      if (ok) {
        uint64_t idat = 0;
        if (IdatBytes(&idat)) {
          const std::string refusal = PngDataRefusal(info_.width, info_.height, fileDepth_,
                                                     fileColourType_, interlaced_, idat);
          if (!refusal.empty()) throw InputError(refusal);
        }
      }
      if (ok && interlaced_) ok = ReadPasses();
      if (!ok) Fail();
    } catch (...) {
      png_destroy_read_struct(&png_, &pngInfo_, nullptr);
      throw;
    }
  }
  ~PngReader() override { png_destroy_read_struct(&png_, &pngInfo_, nullptr); }

  void ReadRow(uint8_t* row) override {
    size_t n = RowBytes(info_);
    if (interlaced_) {
      Gather(row);
    } else if (!Row(row)) {
      Fail();
    }
    // The bits past the width are no pixels: made white, so that what a
    // writer left there does not reach the IMG file.
    if (info_.kind == PixelKind::Bits1 && info_.width % 8)
      row[n - 1] |= static_cast<uint8_t>(0xFF >> (info_.width % 8));
  }

private:
  [[noreturn]] void Fail() {
    throw InputError(std::string("PNG: ") + (error_.text[0] ? error_.text : "cannot read"));
  }

  bool Start() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, in_);
    png_set_user_limits(png_, 65535, 65535);
    png_read_info(png_, pngInfo_);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png_, pngInfo_, &width, &height, &depth, &colourType, &interlace, nullptr,
                 nullptr);
    info_.width = width;
    info_.height = height;
    fileDepth_ = depth;
    fileColourType_ = colourType;
    bool transparency = png_get_valid(png_, pngInfo_, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_GRAY && depth == 1 && !transparency) {
      info_.kind = PixelKind::Bits1;
    } else {
      png_set_expand(png_); // palette to RGB, low grey depths to 8 bits, tRNS to alpha
      png_set_strip_16(png_);
      info_.kind = (colourType & PNG_COLOR_MASK_COLOR) ? PixelKind::Rgb24 : PixelKind::Gray8;
      info_.alpha = transparency || (colourType & PNG_COLOR_MASK_ALPHA);
    }
    // Interlaced rows come pass by pass, each pass's rows as narrow as the
    // pass (no interlace handling): Gather puts them together.
    interlaced_ = interlace != PNG_INTERLACE_NONE;
    png_read_update_info(png_, pngInfo_);
    // Rows are read into buffers of RowBytes: libpng must agree on the size.
    if (png_get_rowbytes(png_, pngInfo_) != RowBytes(info_))
      png_error(png_, "unexpected row layout");
    png_uint_32 xPpm = 0, yPpm = 0;
    int unit = 0;
    if (png_get_pHYs(png_, pngInfo_, &xPpm, &yPpm, &unit) && unit == PNG_RESOLUTION_METER) {
      info_.dpiX = imgcodec::DpiFromPixelsPerMetre(xPpm);
      info_.dpiY = imgcodec::DpiFromPixelsPerMetre(yPpm);
    }
    return true;
  }

  // The data bytes of the file's IDAT chunks, from a walk of the chunk
  // headers (each counted only as far as the file goes); false when the
  // input is no regular file, whose length is then unknown (a pipe: the
  // passes then take memory only as their data arrives).
  bool IdatBytes(uint64_t* total) {
    const int fd = fileno(in_);
    struct stat st;
    if (fd < 0 || start_ < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t here = ftello(in_);
    if (here < 0 || fseeko(in_, start_ + 8, SEEK_SET) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t at = static_cast<uint64_t>(start_) + 8;
    *total = 0;
    uint8_t head[8];
    while (std::fread(head, 1, sizeof head, in_) == sizeof head) {
      at += sizeof head;
      const uint64_t length =
          static_cast<uint64_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
      if (std::memcmp(head + 4, "IDAT", 4) == 0)
        *total += std::min(length, size > at ? size - at : 0);
      if (std::memcmp(head + 4, "IEND", 4) == 0) break;
      at += length + 4;
      if (at >= size || fseeko(in_, static_cast<off_t>(at), SEEK_SET) != 0) break;
    }
    std::clearerr(in_);
    return fseeko(in_, here, SEEK_SET) == 0;
  }

  // The seven passes, each row as libpng gives it: the pass's own pixels,
  // kept at the pass's width (libpng writes a whole image row's bytes, so
  // each goes through scratch_ first).
  bool ReadPasses() {
    scratch_.assign(RowBytes(info_), 0);
    if (setjmp(png_jmpbuf(png_))) return false;
    for (int p = 0; p < 7; ++p) {
      const uint32_t columns = AdamColumns(info_.width, p);
      const uint32_t rows = AdamRows(info_.height, p);
      if (columns == 0 || rows == 0) continue; // libpng skips empty passes
      const size_t bytes = PassRowBytes(columns);
      passes_[p].reserve(rows);
      for (uint32_t r = 0; r < rows; ++r) {
        png_read_row(png_, scratch_.data(), nullptr);
        passes_[p].emplace_back(scratch_.data(), scratch_.data() + bytes);
      }
    }
    return true;
  }

  size_t PassRowBytes(uint32_t columns) const {
    return info_.kind == PixelKind::Bits1 ? (static_cast<size_t>(columns) + 7) / 8
                                          : static_cast<size_t>(columns) * PixelBytes();
  }
  size_t PixelBytes() const { return RowBytes(info_) / info_.width; }

  // Image row nextRow_ from the rows of the passes that hold its pixels;
  // each pass row is freed once used (it belongs to this one row).
  void Gather(uint8_t* row) {
    const uint32_t y = nextRow_++;
    if (y >= info_.height) throw InputError("PNG: more rows read than the image has");
    const bool bits = info_.kind == PixelKind::Bits1;
    const size_t pixel = bits ? 0 : PixelBytes();
    if (bits) std::memset(row, 0, RowBytes(info_));
    for (int p = 0; p < 7; ++p) {
      if (y < AdamRow[p] || (y - AdamRow[p]) % AdamRowStep[p] != 0 || passes_[p].empty()) continue;
      std::vector<uint8_t>& from = passes_[p][(y - AdamRow[p]) / AdamRowStep[p]];
      const uint32_t columns = AdamColumns(info_.width, p);
      for (uint32_t c = 0; c < columns; ++c) {
        const uint32_t x = AdamColumn[p] + c * AdamColumnStep[p];
        if (bits) {
          if (from[c / 8] & (0x80 >> (c % 8))) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
          std::memcpy(row + static_cast<size_t>(x) * pixel,
                      from.data() + static_cast<size_t>(c) * pixel, pixel);
        }
      }
      std::vector<uint8_t>().swap(from);
    }
  }

  bool Row(uint8_t* row) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_row(png_, row, nullptr);
    return true;
  }

  std::FILE* in_; // the caller's
  off_t start_;   // where the PNG file starts in it
  png_structp png_ = nullptr;
  png_infop pngInfo_ = nullptr;
  PngErrorText error_;
  bool interlaced_ = false;
  int fileDepth_ = 0, fileColourType_ = 0;
  std::array<std::vector<std::vector<uint8_t>>, 7> passes_; // interlaced: each pass's rows
  std::vector<uint8_t> scratch_;
  uint32_t nextRow_ = 0;
};

} // namespace

std::unique_ptr<ImageWriter> OpenPngWriter(std::FILE* out, const RasterInfo& info,
                                           int compression) {
  return std::make_unique<PngWriter>(out, info, compression);
}

std::unique_ptr<ImageReader> OpenPngReader(std::FILE* in) {
  return std::make_unique<PngReader>(in);
}

void WarmPngWriter() { WarmDeflate(); }

void KeepPngWriterThreads(bool keep) { KeepDeflateThreads(keep); }

bool PngAvailable() { return true; }
