// Scaling to square pixels.
#include "gemimg/square.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Scales each input row across once, then hands the same result to inner as often as the height
// calls for, so no more than one scaled row is held. Rows must arrive top to bottom, as rowsIn_
// and nextOut_ only move forward.
class ScalingWriter : public ImageWriter {
public:
  ScalingWriter(std::unique_ptr<ImageWriter> inner, const RasterInfo& input,
                const RasterInfo& output)
      : inner_(std::move(inner)), input_(input), output_(output) {
    if (output.width != input.width) {
      map_.resize(output.width);
      for (uint32_t x = 0; x < output.width; ++x)
        map_[x] = NearestSource(x, input.width, output.width);
      scaled_.resize(RowBytes(output));
    }
  }

  void WriteRow(const uint8_t* row) override {
    const uint8_t* out = row;
    if (!map_.empty()) {
      ScaleRow(input_.kind, row, map_, scaled_.data());
      out = scaled_.data();
    }
    // Writes each output row whose source is this input row. From 2 rows to 3 the sources are 0,
    // 1, 1: the first row goes out once, the second twice.
    while (nextOut_ < output_.height &&
           NearestSource(nextOut_, input_.height, output_.height) == rowsIn_) {
      inner_->WriteRow(out);
      ++nextOut_;
    }
    ++rowsIn_;
  }

  void Finish() override { inner_->Finish(); }

private:
  std::unique_ptr<ImageWriter> inner_;
  RasterInfo input_, output_;
  std::vector<uint32_t> map_; // empty: the width stays
  std::vector<uint8_t> scaled_;
  uint32_t rowsIn_ = 0;
  uint32_t nextOut_ = 0;
};

uint32_t Grown(uint32_t side, double factor) {
  const double grown = std::round(side * factor);
  if (grown <= side) return side; // never shrink, even by rounding
  // Caps the side at the largest uint32_t, since converting a larger double would be undefined.
  return grown >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(grown);
}

} // namespace

SquaredSize SquareOf(const RasterInfo& info) {
  SquaredSize size;
  // At 180 by 90 dpi this is 180: the width keeps its size and the height doubles.
  size.dpi = std::max(info.dpiX, info.dpiY);
  size.width = Grown(info.width, size.dpi / info.dpiX);
  size.height = Grown(info.height, size.dpi / info.dpiY);
  return size;
}

uint32_t NearestSource(uint32_t i, uint32_t from, uint32_t to) {
  // Computed in 64 bits because sides of a million make products near 2 x 10^12. For i below to,
  // the result stays below from.
  return static_cast<uint32_t>((2 * static_cast<uint64_t>(i) + 1) * from /
                               (2 * static_cast<uint64_t>(to)));
}

void ScaleRow(PixelKind kind, const uint8_t* row, const std::vector<uint32_t>& map, uint8_t* out) {
  const size_t n = map.size();
  switch (kind) {
  case PixelKind::Bits1:
    // The loop only sets bits, so the row must start at zero; this also leaves the padding bits
    // clear.
    std::memset(out, 0, RowBytes(kind, static_cast<uint32_t>(n)));
    for (size_t x = 0; x < n; ++x) {
      const uint32_t s = map[x];
      if (row[s / 8] & (0x80 >> (s % 8))) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    break;
  case PixelKind::Gray8:
  case PixelKind::Index8:
    for (size_t x = 0; x < n; ++x) out[x] = row[map[x]];
    break;
  case PixelKind::Rgb24:
    for (size_t x = 0; x < n; ++x)
      std::memcpy(out + 3 * x, row + 3 * static_cast<size_t>(map[x]), 3);
    break;
  }
}

std::unique_ptr<ImageWriter> OpenScalingWriter(std::unique_ptr<ImageWriter> inner,
                                               const RasterInfo& input, const RasterInfo& output) {
  return std::make_unique<ScalingWriter>(std::move(inner), input, output);
}
