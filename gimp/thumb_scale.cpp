// The preview's box filter.
#include "thumb_scale.h"

#include <algorithm>

namespace gemgimp {

// Shrinks pictures with whole-number arithmetic. FitThumb picks the target size, the constructor
// assigns source columns to preview columns, and AddRow sums rows from the top down until EmitRow
// turns the sums into means.
ThumbSize FitThumb(uint32_t width, uint32_t height, uint32_t size) {
  ThumbSize t{width, height};
  if (size == 0) size = 1;
  if (width > size || height > size) {
    if (width >= height) {
      t.width = size;
      // Rounded to nearest, in 64 bits: 1000 x 333 at size 128 gives (42624 + 500) / 1000 = 43.
      t.height = static_cast<uint32_t>((uint64_t{height} * size + width / 2) / width);
    } else {
      t.height = size;
      t.width = static_cast<uint32_t>((uint64_t{width} * size + height / 2) / height);
    }
  }
  // A very flat picture can round to 0: 1000 x 3 at size 128 gives 884 / 1000.
  t.width = std::max<uint32_t>(t.width, 1);
  t.height = std::max<uint32_t>(t.height, 1);
  return t;
}

ThumbScaler::ThumbScaler(uint32_t width, uint32_t height, ThumbSize to)
    : width_(width), height_(height), to_(to), column_(width), columnWidth_(to.width, 0),
      sums_(3 * size_t{to.width}, 0), out_(3 * size_t{to.width} * to.height, 0) {
  for (uint32_t x = 0; x < width; ++x) {
    // Five columns onto two map to 0, 0, 0, 1, 1, so boxes may differ in width by one.
    column_[x] = static_cast<uint32_t>(uint64_t{x} * to.width / width);
    ++columnWidth_[column_[x]];
  }
}

void ThumbScaler::AddRow(const uint8_t* rgb) {
  if (y_ >= height_) return;
  const uint32_t target = static_cast<uint32_t>(uint64_t{y_} * to_.height / height_);
  if (target != target_) {
    EmitRow();
    target_ = target;
  }
  for (uint32_t x = 0; x < width_; ++x, rgb += 3) {
    uint64_t* sum = &sums_[3 * size_t{column_[x]}];
    sum[0] += rgb[0];
    sum[1] += rgb[1];
    sum[2] += rgb[2];
  }
  ++rowsIn_;
  ++y_;
  // No later row will trigger the last emit.
  if (y_ == height_) EmitRow();
}

void ThumbScaler::EmitRow() {
  if (rowsIn_ == 0) return;
  uint8_t* out = &out_[3 * size_t{to_.width} * target_];
  for (uint32_t x = 0; x < to_.width; ++x) {
    const uint64_t n = uint64_t{columnWidth_[x]} * rowsIn_;
    for (int c = 0; c < 3; ++c) {
      uint64_t& sum = sums_[3 * size_t{x} + c];
      // Adding n / 2 rounds the mean: 510 over 4 pixels gives 128.
      out[3 * x + c] = static_cast<uint8_t>(n ? (sum + n / 2) / n : 0);
      sum = 0;
    }
  }
  rowsIn_ = 0;
}

} // namespace gemgimp
