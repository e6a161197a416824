// Square pixels on the way out of IMG: an IMG file's pixels may be taller
// than wide (or wider than tall), and most programs show a PNG's pixels
// square, squashing the picture. Squaring grows the axis whose pixels are
// larger until every pixel is as small as the smaller side, by nearest
// neighbour (rows repeated, pixels repeated within a row), so it streams a
// row at a time and never drops a pixel; it never shrinks.
#pragma once

#include "gemimg/raster.h"

#include <cstdint>
#include <memory>
#include <vector>

// The largest side a squared image may get: libpng's readers refuse wider
// or taller images unless told otherwise.
constexpr uint32_t MaxSquaredSide = 1000000;

struct SquaredSize {
  uint32_t width = 0;
  uint32_t height = 0;
  double dpi = 0; // both directions: the finer of the two
};

// For rows of info (with both dpiX and dpiY known): width x dpi / dpiX and
// height x dpi / dpiY, rounded to whole pixels, dpi the larger of the two;
// each side at least the input's. The caller refuses sides above
// MaxSquaredSide.
SquaredSize SquareOf(const RasterInfo& info);

// Output item i of `to` made from `from` <= to items: the item under its
// centre. Every input item is used at least once.
uint32_t NearestSource(uint32_t i, uint32_t from, uint32_t to);

// A row of kind, scaled to map.size() pixels: output pixel x is input pixel
// map[x]. out holds RowBytes(kind, map.size()) bytes.
void ScaleRow(PixelKind kind, const uint8_t* row, const std::vector<uint32_t>& map, uint8_t* out);

// A writer for rows of `input` that writes them to `inner`, made for
// `output` (the same kind, at least as wide and as high), scaled.
std::unique_ptr<ImageWriter> OpenScalingWriter(std::unique_ptr<ImageWriter> inner,
                                               const RasterInfo& input, const RasterInfo& output);
