// A picture scaled down row by row as it is decoded, for previews: each
// pixel of the result is the mean of the box of source pixels it covers,
// so that a preview of a large file needs one row of sums, never the file's
// picture. Apart from GIMP, for tests/gimp/export_plan_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

namespace gemgimp {

struct ThumbSize {
  uint32_t width = 0, height = 0;
};

// The size of a preview of at most `size` pixels a side, of the picture's
// proportions in pixels; never larger than the picture, at least 1 x 1.
ThumbSize FitThumb(uint32_t width, uint32_t height, uint32_t size);

class ThumbScaler {
public:
  ThumbScaler(uint32_t width, uint32_t height, ThumbSize to);
  // The next source row, R, G, B a pixel (3 x width bytes).
  void AddRow(const uint8_t* rgb);
  // The result, R, G, B a pixel, to.height rows of 3 x to.width bytes:
  // complete once every source row is added.
  const std::vector<uint8_t>& Pixels() const { return out_; }
  uint32_t RowsAdded() const { return y_; }

private:
  void EmitRow();

  uint32_t width_, height_;
  ThumbSize to_;
  std::vector<uint32_t> column_;      // the preview column of each source column
  std::vector<uint32_t> columnWidth_; // source columns a preview column covers
  std::vector<uint64_t> sums_;        // the preview row being gathered
  uint32_t y_ = 0;                    // source rows added
  uint32_t target_ = 0;               // the preview row being gathered
  uint32_t rowsIn_ = 0;               // source rows in it so far
  std::vector<uint8_t> out_;
};

} // namespace gemgimp
