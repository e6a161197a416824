// PNG through libpng. Writing: 1-bit grey for black and white, a 4-bit
// palette image for 16 colours (8-bit palette for larger palettes), 8-bit grey
// and RGB otherwise. Reading: 1-bit grey stays 1-bit; everything else comes
// out as 8-bit grey or RGB (palettes expanded, 16-bit samples stripped), with
// an alpha sample a pixel when the file has transparency. Interlaced files
// are read whole, the only case in which memory grows with the image.
//
// libpng reports errors by longjmp; each call into it sits in a small
// function with nothing to destroy, and the C++ exception is thrown only
// after the jump has landed.
#include "gemimg/raster.h"

#ifdef GEMIMG_HAVE_PNG

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

constexpr double MetresPerInch = 0.0254;

struct PngErrorText {
  char text[200] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  if (error) std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

class PngWriter : public ImageWriter {
public:
  PngWriter(std::FILE* out, const RasterInfo& info) : info_(info) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
    if (!png_) throw OutputError("out of memory");
    pngInfo_ = png_create_info_struct(png_);
    if (!pngInfo_ || !Start(out)) {
      png_destroy_write_struct(&png_, &pngInfo_);
      Fail();
    }
  }
  ~PngWriter() override { png_destroy_write_struct(&png_, &pngInfo_); }

  void WriteRow(const uint8_t* row) override {
    const uint8_t* data = row;
    if (info_.kind == PixelKind::Index8 && depth_ == 4) {
      std::memset(packed_.data(), 0, packed_.size());
      for (uint32_t x = 0; x < info_.width; ++x) {
        packed_[x / 2] |= static_cast<uint8_t>((row[x] & 15) << (x % 2 ? 0 : 4));
      }
      data = packed_.data();
    } else if (info_.kind == PixelKind::Bits1 && info_.width % 8) {
      // Bits past the width are made white, whatever the caller left there.
      std::memcpy(packed_.data(), row, packed_.size());
      packed_.back() |= static_cast<uint8_t>(0xFF >> (info_.width % 8));
      data = packed_.data();
    }
    if (!Row(data)) Fail();
  }

  void Finish() override {
    if (!End()) Fail();
  }

private:
  [[noreturn]] void Fail() {
    throw OutputError(std::string("PNG: ") + (error_.text[0] ? error_.text : "cannot write"));
  }

  bool Start(std::FILE* out) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, out);
    int colourType = PNG_COLOR_TYPE_GRAY;
    depth_ = 8;
    switch (info_.kind) {
    case PixelKind::Bits1: depth_ = 1; break;
    case PixelKind::Gray8: break;
    case PixelKind::Rgb24: colourType = PNG_COLOR_TYPE_RGB; break;
    case PixelKind::Index8:
      colourType = PNG_COLOR_TYPE_PALETTE;
      depth_ = info_.palette.size() <= 16 ? 4 : 8;
      break;
    }
    png_set_IHDR(png_, pngInfo_, info_.width, info_.height, depth_, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (info_.kind == PixelKind::Index8) {
      png_color colours[256] = {};
      size_t n = info_.palette.size() < 256 ? info_.palette.size() : 256;
      for (size_t i = 0; i < n; ++i) {
        colours[i] = {info_.palette[i].r, info_.palette[i].g, info_.palette[i].b};
      }
      png_set_PLTE(png_, pngInfo_, colours, static_cast<int>(n ? n : 1));
    }
    if (info_.dpiX > 0 && info_.dpiY > 0) {
      png_set_pHYs(png_, pngInfo_, static_cast<png_uint_32>(info_.dpiX / MetresPerInch + 0.5),
                   static_cast<png_uint_32>(info_.dpiY / MetresPerInch + 0.5), PNG_RESOLUTION_METER);
    }
    png_write_info(png_, pngInfo_);
    if (info_.kind == PixelKind::Index8 && depth_ == 4) packed_.resize((info_.width + 1) / 2);
    if (info_.kind == PixelKind::Bits1) packed_.resize(RowBytes(info_));
    return true;
  }

  bool Row(const uint8_t* data) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, data);
    return true;
  }

  bool End() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, pngInfo_);
    return true;
  }

  RasterInfo info_;
  png_structp png_ = nullptr;
  png_infop pngInfo_ = nullptr;
  PngErrorText error_;
  int depth_ = 8;
  std::vector<uint8_t> packed_;
};

class PngReader : public ImageReader {
public:
  explicit PngReader(std::FILE* in) : in_(in) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
    if (!png_) throw InputError("out of memory");
    pngInfo_ = png_create_info_struct(png_);
    bool ok = pngInfo_ && Start();
    if (ok && interlaced_) {
      whole_.resize(RowBytes(info_) * info_.height);
      std::vector<png_bytep> rows(info_.height);
      for (uint32_t y = 0; y < info_.height; ++y) rows[y] = whole_.data() + RowBytes(info_) * y;
      ok = ReadWhole(rows.data());
    }
    if (!ok) {
      png_destroy_read_struct(&png_, &pngInfo_, nullptr);
      Fail();
    }
  }
  ~PngReader() override { png_destroy_read_struct(&png_, &pngInfo_, nullptr); }

  void ReadRow(uint8_t* row) override {
    size_t n = RowBytes(info_);
    if (!whole_.empty()) {
      std::memcpy(row, whole_.data() + n * nextRow_++, n);
      return;
    }
    if (!Row(row)) Fail();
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
    bool transparency = png_get_valid(png_, pngInfo_, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_GRAY && depth == 1 && !transparency) {
      info_.kind = PixelKind::Bits1;
    } else {
      png_set_expand(png_); // palette to RGB, low grey depths to 8 bits, tRNS to alpha
      png_set_strip_16(png_);
      info_.kind = (colourType & PNG_COLOR_MASK_COLOR) ? PixelKind::Rgb24 : PixelKind::Gray8;
      info_.alpha = transparency || (colourType & PNG_COLOR_MASK_ALPHA);
    }
    int passes = png_set_interlace_handling(png_);
    png_read_update_info(png_, pngInfo_);
    // Rows are read into buffers of RowBytes: libpng must agree on the size.
    if (png_get_rowbytes(png_, pngInfo_) != RowBytes(info_)) png_error(png_, "unexpected row layout");
    png_uint_32 xPpm = 0, yPpm = 0;
    int unit = 0;
    if (png_get_pHYs(png_, pngInfo_, &xPpm, &yPpm, &unit) && unit == PNG_RESOLUTION_METER) {
      info_.dpiX = xPpm * MetresPerInch;
      info_.dpiY = yPpm * MetresPerInch;
    }
    interlaced_ = passes > 1;
    return true;
  }

  bool ReadWhole(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows);
    return true;
  }

  bool Row(uint8_t* row) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_row(png_, row, nullptr);
    return true;
  }

  std::FILE* in_; // the caller's
  png_structp png_ = nullptr;
  png_infop pngInfo_ = nullptr;
  PngErrorText error_;
  std::vector<uint8_t> whole_;
  bool interlaced_ = false;
  size_t nextRow_ = 0;
};

} // namespace

std::unique_ptr<ImageWriter> OpenPngWriter(std::FILE* out, const RasterInfo& info) {
  return std::make_unique<PngWriter>(out, info);
}

std::unique_ptr<ImageReader> OpenPngReader(std::FILE* in) { return std::make_unique<PngReader>(in); }

#else

namespace {
const char* const NoPng = "this build of gemimg has no PNG support (use .pbm, .ppm or .pnm)";
}

std::unique_ptr<ImageWriter> OpenPngWriter(std::FILE*, const RasterInfo&) {
  throw OutputError(NoPng);
}

std::unique_ptr<ImageReader> OpenPngReader(std::FILE*) { throw InputError(NoPng); }

#endif
