// Transparent pixels onto a background: PNG input with an alpha channel (or
// a transparent colour) is composited over one colour before anything else
// sees its rows, since IMG has no transparency.
#pragma once

#include "gemimg/raster.h"

#include <cstdint>
#include <memory>
#include <string>

// "#rrggbb", "rrggbb" (hexadecimal digits, either case), "white" or "black".
bool ParseColour(const std::string& text, Rgb* colour);
// "white", "black", else "#rrggbb".
std::string ColourName(Rgb colour);

// The rows that compositing rows of `withAlpha` over `background` gives:
// grey over a grey background stays grey, anything else becomes RGB.
RasterInfo CompositedInfo(const RasterInfo& withAlpha, Rgb background);
// One row: each pixel's levels c with opacity a become
// (c a + b (255 - a)) / 255, rounded, for the background's levels b. out is
// a row of `composited` (CompositedInfo). Returns the pixels not opaque.
uint32_t CompositeRow(const RasterInfo& withAlpha, const uint8_t* row, Rgb background,
                      const RasterInfo& composited, uint8_t* out);

// A reader that hands out the rows of `inner` composited; inner's rows must
// have alpha. Translucent() counts the pixels that were not opaque.
class CompositingReader : public ImageReader {
public:
  CompositingReader(std::unique_ptr<ImageReader> inner, Rgb background);
  void ReadRow(uint8_t* row) override;
  uint64_t Translucent() const { return translucent_; }

private:
  std::unique_ptr<ImageReader> inner_;
  Rgb background_;
  std::vector<uint8_t> withAlpha_;
  uint64_t translucent_ = 0;
};
