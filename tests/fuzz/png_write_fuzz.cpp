// The PNG writer on arbitrary pictures: what it writes is a PNG that libpng
// reads (every CRC and the zlib stream checked, through the native reader)
// back to the same pixels, size and pixel size, whichever encoder it takes
// (gemimg's own for more than 256 KiB of image data, zlib at a level).
// The first bytes choose the picture: large or small, kind, width, height,
// palette length, dots an inch and compression; the rest are the rows'
// bytes, repeated with a shift a row as far as the picture needs. Large
// pictures (up to 4,000 x 1,100, cut to about 320 KiB of image data: past
// the 256 KiB from which the writer takes gemimg's own encoder) are written
// with the default encoder only; zlib's levels are reached by the small
// ones. That keeps the target fast (the encoder itself has deflate_fuzz).
#include "fuzz_support.h"

#include "gemimg/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input{data, size};
  RasterInfo info;
  const PixelKind kinds[] = {PixelKind::Bits1, PixelKind::Gray8, PixelKind::Index8,
                             PixelKind::Rgb24};
  const bool large = input.U8() & 1;
  info.kind = kinds[input.U8() % 4];
  info.width = 1 + input.U16() % (large ? 4000 : 300);
  info.height = 1 + input.U16() % (large ? 1100 : 64);
  const size_t colours = input.U8() + (info.kind == PixelKind::Index8 ? 1 : 0);
  const uint8_t dpi = input.U8();
  info.dpiX = info.dpiY = dpi < 128 ? 0 : dpi * 2.0;
  const int levels = input.U8() % 11; // 0: the default encoder; else zlib's level - 1
  const int compression = levels == 0 || large ? -1 : levels - 1;
  const uint8_t shift = input.U8();
  const size_t rowBytes = RowBytes(info);
  if (large)
    info.height =
        std::min<uint32_t>(info.height, static_cast<uint32_t>((320u << 10) / (rowBytes + 1)) + 1);
  if (info.kind == PixelKind::Index8) {
    for (size_t i = 0; i < colours; ++i)
      info.palette.push_back({input.U8(), input.U8(), input.U8()});
  }
  std::vector<uint8_t> bytes(data + input.at, data + size);
  if (bytes.empty()) bytes.push_back(0);
  std::vector<std::vector<uint8_t>> rows(info.height, std::vector<uint8_t>(rowBytes));
  for (uint32_t y = 0; y < info.height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) {
      uint8_t b = bytes[(i + static_cast<size_t>(y) * shift) % bytes.size()];
      if (info.kind == PixelKind::Index8) b = static_cast<uint8_t>(b % colours);
      rows[y][i] = b;
    }
  }

  char* written = nullptr;
  size_t writtenSize = 0;
  std::FILE* out = open_memstream(&written, &writtenSize);
  FUZZ_CHECK(out != nullptr, "open_memstream");
  try {
    std::unique_ptr<ImageWriter> writer = OpenPngWriter(out, info, compression);
    for (const auto& row : rows) writer->WriteRow(row.data());
    writer->Finish();
  } catch (const OutputError& e) {
    FUZZ_CHECK(false, "the writer refused a %ux%u picture: %s", info.width, info.height, e.what());
  }
  std::fclose(out);

  fuzz::MemFile file(reinterpret_cast<const uint8_t*>(written), writtenSize);
  std::free(written);
  std::FILE* in = fdopen(dup(file.fd), "rb");
  FUZZ_CHECK(in != nullptr, "fdopen");
  try {
    std::unique_ptr<ImageReader> reader = OpenPngReader(in);
    const RasterInfo& back = reader->Info();
    FUZZ_CHECK(back.width == info.width && back.height == info.height, "%ux%u read back as %ux%u",
               info.width, info.height, back.width, back.height);
    FUZZ_CHECK(!back.alpha, "alpha read back");
    if (info.dpiX > 0) {
      FUZZ_CHECK(std::fabs(back.dpiX - info.dpiX) < 0.02 && std::fabs(back.dpiY - info.dpiY) < 0.02,
                 "%g dpi read back as %g x %g", info.dpiX, back.dpiX, back.dpiY);
    } else {
      FUZZ_CHECK(back.dpiX == 0 && back.dpiY == 0, "no pixel size written, %g read back",
                 back.dpiX);
    }
    const PixelKind want = info.kind == PixelKind::Index8 ? PixelKind::Rgb24 : info.kind;
    FUZZ_CHECK(back.kind == want, "kind %d read back as %d", static_cast<int>(info.kind),
               static_cast<int>(back.kind));
    std::vector<uint8_t> row(RowBytes(back)), expected(RowBytes(back));
    for (uint32_t y = 0; y < info.height; ++y) {
      reader->ReadRow(row.data());
      const std::vector<uint8_t>& given = rows[y];
      if (info.kind == PixelKind::Index8) {
        for (uint32_t x = 0; x < info.width; ++x) {
          const Rgb c = info.palette[given[x]];
          expected[3 * x] = c.r;
          expected[3 * x + 1] = c.g;
          expected[3 * x + 2] = c.b;
        }
      } else {
        expected = given;
        // Bits past the width are white in the file, whatever was given.
        if (info.kind == PixelKind::Bits1 && info.width % 8)
          expected.back() |= static_cast<uint8_t>(0xFF >> (info.width % 8));
      }
      FUZZ_CHECK(row == expected,
                 "row %u of a %ux%u picture (kind %d, compression %d) reads back differently", y,
                 info.width, info.height, static_cast<int>(info.kind), compression);
    }
  } catch (const InputError& e) {
    FUZZ_CHECK(false, "what the writer wrote does not read: %s", e.what());
  }
  std::fclose(in);
  return 0;
}
