// The host's view of an image being converted: its size, how one row is laid
// out, and the streaming reader and writer interfaces that every file format
// implements. Rows move one at a time so memory does not grow with the height.
#pragma once

#include "imgcodec/img_format.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Row layouts.
//  Bits1:  (width + 7) / 8 bytes, most significant bit leftmost, 0 = black
//          (the layout of the plug-in's black-and-white host lines and of a
//          1-bit grey PNG row).
//  Gray8:  one grey level a byte.
//  Index8: one palette index a byte (the plug-in's 16-colour host lines).
//  Rgb24:  red, green, blue a pixel.
enum class PixelKind { Bits1, Gray8, Index8, Rgb24 };

// The one colour type of the tree (imgcodec/img_format.h).
using Rgb = imgcodec::Colour;

struct RasterInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelKind kind = PixelKind::Bits1;
  std::vector<Rgb> palette; // Index8 only
  double dpiX = 0;          // 0: the file does not say
  double dpiY = 0;
  // Gray8 and Rgb24 from readers only: each pixel's levels are followed by
  // its opacity (0 transparent, 255 opaque). Nothing takes such rows but
  // the compositing of composite.h, which makes them opaque.
  bool alpha = false;
};

size_t RowBytes(PixelKind kind, uint32_t width);
inline size_t RowBytes(const RasterInfo& info) {
  return RowBytes(info.kind, info.width) + (info.alpha ? info.width : 0);
}

// Which file a failure belongs to: the input being read, or the output
// being written. Errors say so where they arise, so that the message for the
// user names the right file.
enum class Side { Input, Output };

// A failure of an image file, with a message for the user.
struct ImageError : std::runtime_error {
  ImageError(Side failedSide, const std::string& message)
      : std::runtime_error(message), side(failedSide) {}
  Side side;
};
struct InputError : ImageError {
  explicit InputError(const std::string& message) : ImageError(Side::Input, message) {}
};
struct OutputError : ImageError {
  explicit OutputError(const std::string& message) : ImageError(Side::Output, message) {}
};
// An interrupt (Ctrl-C, SIGTERM) ended the work.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

class ImageReader {
public:
  virtual ~ImageReader() = default;
  const RasterInfo& Info() const { return info_; }
  // Reads the next row into row (RowBytes(Info()) bytes). Throws InputError.
  virtual void ReadRow(uint8_t* row) = 0;

protected:
  RasterInfo info_;
};

class ImageWriter {
public:
  virtual ~ImageWriter() = default;
  // Rows in the layout of the RasterInfo the writer was made for. Both throw
  // OutputError.
  virtual void WriteRow(const uint8_t* row) = 0;
  // Completes the file; the rows written must number the height.
  virtual void Finish() = 0;
};

// PNG's interlacing (Adam7): pass p holds the pixels from column
// AdamColumn[p] every AdamColumnStep[p], of the rows from AdamRow[p] every
// AdamRowStep[p].
constexpr uint32_t AdamColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t AdamColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t AdamRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t AdamRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
inline uint32_t AdamColumns(uint32_t width, int pass) {
  return width > AdamColumn[pass]
             ? (width - AdamColumn[pass] + AdamColumnStep[pass] - 1) / AdamColumnStep[pass]
             : 0;
}
inline uint32_t AdamRows(uint32_t height, int pass) {
  return height > AdamRow[pass]
             ? (height - AdamRow[pass] + AdamRowStep[pass] - 1) / AdamRowStep[pass]
             : 0;
}

// A PNG header's picture against the file's compressed image data: the
// refusal for the user when idatBytes (the IDAT chunks' data) cannot hold
// the filter bytes and rows that the header declares, since deflate
// expands at most about 1,032 to 1; "" when they can. This is what keeps a
// file of a few bytes from making a reader set aside gigabytes for an
// interlaced picture of 65,535 x 65,535 pixels. colourType and depth as in
// IHDR.
std::string PngDataRefusal(uint32_t width, uint32_t height, int depth, int colourType,
                           bool interlaced, uint64_t idatBytes);

// The formats gemimg reads and writes besides IMG; Pam only to say it is
// not read.
enum class FileFormat { Unknown, Img, Png, Pbm, Pgm, Ppm, Pnm, Pam };

const char* FormatName(FileFormat format);
// By extension (case-insensitive); Unknown when none fits.
FileFormat FormatFromExtension(const std::string& path);
FileFormat FormatFromName(const std::string& name); // "png", "pbm", ...
const char* FormatExtension(FileFormat format);     // ".png", ...
// Whether PNG can be read and written (libpng natively; on Windows the
// system's imaging component, WIC).
bool PngAvailable();

// The format of a file by its first bytes (PNG signature, netpbm magic, PAM
// magic, else the words an IMG header starts with), given at least
// SniffBytes of them where the file has them; Unknown when it is none.
constexpr size_t SniffBytes = 8;
FileFormat SniffFormat(const uint8_t* head, size_t size);

// Readers read from an open binary stdio stream, from where it stands, and do
// not close it. Throw InputError.
std::unique_ptr<ImageReader> OpenPnmReader(std::FILE* in);
std::unique_ptr<ImageReader> OpenPngReader(std::FILE* in);

// Writers take an open stdio stream (binary) that they do not close. Throw
// OutputError.
// The PNM writer writes PBM for Bits1 and PPM for the others; Pbm refuses
// colour.
std::unique_ptr<ImageWriter> OpenPnmWriter(std::FILE* out, const RasterInfo& info,
                                           FileFormat format);
// compression: -1 for gemimg's own fast encoder, 0-9 for zlib's levels (0
// none, 9 the smallest).
std::unique_ptr<ImageWriter> OpenPngWriter(std::FILE* out, const RasterInfo& info,
                                           int compression = -1);
// A PNG writer for a large image is to come (an input of more than
// PngWarmInputBytes): its threads may start getting ready now.
constexpr int64_t PngWarmInputBytes = 128 * 1024;
void WarmPngWriter();
// Whether the PNG writer's threads wait for the next file once one is
// written (yes by default, for a batch); a process that writes one file
// says no, so that they have ended by the time it exits.
void KeepPngWriterThreads(bool keep);

// The 16 colours of a 4-plane IMG image are imgcodec::StandardPalette (the
// plug-in hands its own copy over in each 16-colour record).
// Nearest standard colour by the sum of the component distances, ties to the
// lower index (the rule the plug-in maps palettes by).
uint8_t NearestStandardColour(Rgb colour);
