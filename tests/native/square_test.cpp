// Square pixels: which input row or column each output one repeats, rows
// scaled in every layout, and the writer that repeats rows.
#include "gemimg/square.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SquareTest, EveryInputItemIsRepeatedInOrderAndNoneIsDropped) {
  for (uint32_t from : {1u, 2u, 3u, 7u, 152u}) {
    for (uint32_t to : {from, from + 1, 2 * from, 2 * from + 1, 335u, 1000u}) {
      if (to < from) continue;
      SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
      std::vector<uint32_t> uses(from, 0);
      uint32_t previous = 0;
      for (uint32_t i = 0; i < to; ++i) {
        const uint32_t s = NearestSource(i, from, to);
        ASSERT_LT(s, from);
        // Must come before the next check: the values are unsigned, so a step backwards would wrap
        // to a huge difference.
        ASSERT_GE(s, previous);
        ASSERT_LE(s - previous, 1u) << "an input item skipped";
        previous = s;
        ++uses[s];
      }
      // Nearest neighbour: every item repeated floor or ceiling of to / from times.
      for (uint32_t u : uses) {
        // As to is at least from, the floor is at least 1, so this also proves that the last item
        // is reached. For 2 to 5 the items are used 2 and 3 times.
        EXPECT_GE(u, to / from);
        EXPECT_LE(u, (to + from - 1) / from);
      }
    }
  }
  EXPECT_EQ(NearestSource(0, 2, 5), 0u);
  EXPECT_EQ(NearestSource(2, 2, 5), 1u) << "the centre of output 2 of 5 is at 0.5 of 2: item 1";
  EXPECT_EQ(NearestSource(4, 2, 5), 1u);
}

TEST(SquareTest, RowsScaleInEveryLayout) {
  // Entry i names the input pixel that output pixel i repeats: ten outputs from six inputs. For
  // 0xA4 the pixels 1, 0, 1, 0, 0, 1 become 1101110011, packed as 0xDC, 0xC0.
  const std::vector<uint32_t> map = {0, 0, 1, 2, 2, 2, 3, 4, 5, 5};
  struct {
    const char* name;
    PixelKind kind;
    Bytes row, scaled;
  } cases[] = {
      {"1-bit, bits past the width zero", PixelKind::Bits1, {0xA4}, {0xDC, 0xC0}},
      {"1-bit, the last bits", PixelKind::Bits1, {0x0F}, {0x01, 0xC0}},
      {"indices", PixelKind::Index8, {1, 2, 3, 4, 5, 6}, {1, 1, 2, 3, 3, 3, 4, 5, 6, 6}},
      {"grey", PixelKind::Gray8, {9, 8, 7, 6, 5, 4}, {9, 9, 8, 7, 7, 7, 6, 5, 4, 4}},
      {"rgb",
       PixelKind::Rgb24,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       {1, 2, 3, 1,  2,  3,  4,  5,  6,  7,  8,  9,  7,  8,  9,
        7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 16, 17, 18}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is not zero, so bytes left unwritten and padding bits left uncleared both show
    // up.
    Bytes out(c.scaled.size(), 0xEE);
    ScaleRow(c.kind, c.row.data(), map, out.data());
    EXPECT_EQ(out, c.scaled);
  }
}

// Stores its results through pointers to the test's own variables, because the recorder itself is
// handed over to the scaling writer. Those variables must outlive the writer.
class Recorder : public ImageWriter {
public:
  explicit Recorder(std::vector<Bytes>* rows, size_t rowBytes, bool* finished)
      : rows_(rows), rowBytes_(rowBytes), finished_(finished) {}
  // Copies the bytes, so the record does not depend on the caller's buffer after the call. The
  // length must be that of an output row, not an input one.
  void WriteRow(const uint8_t* row) override { rows_->emplace_back(row, row + rowBytes_); }
  void Finish() override { *finished_ = true; }

private:
  std::vector<Bytes>* rows_;
  size_t rowBytes_;
  bool* finished_;
};

TEST(SquareTest, TheWriterRepeatsRowsAndPixelsAsTheSizesSay) {
  RasterInfo input;
  input.kind = PixelKind::Index8;
  input.width = 2;
  input.height = 2;
  RasterInfo output = input;
  output.width = 3;
  output.height = 5;
  std::vector<Bytes> rows;
  bool finished = false;
  auto writer = OpenScalingWriter(std::make_unique<Recorder>(&rows, RowBytes(output), &finished),
                                  input, output);
  // With 2 rows for 5, the first is written twice and the second three times.
  const Bytes first = {1, 2}, second = {3, 4};
  writer->WriteRow(first.data());
  writer->WriteRow(second.data());
  writer->Finish();
  // Output column 1 of 3 has its centre on the edge between the two inputs:
  // it takes the right one.
  const std::vector<Bytes> want = {{1, 2, 2}, {1, 2, 2}, {3, 4, 4}, {3, 4, 4}, {3, 4, 4}};
  EXPECT_EQ(rows, want);
  EXPECT_TRUE(finished);
}

TEST(SquareTest, TheSizeGrowsTheCoarserAxisOnly) {
  RasterInfo tiger;
  tiger.width = 384;
  tiger.height = 152;
  tiger.dpiX = 150.2959;
  tiger.dpiY = 68.2796;
  // The finer horizontal resolution stays, and the height grows by the ratio of the two: 152 *
  // 150.2959 / 68.2796 is about 334.6, rounded to 335.
  const SquaredSize size = SquareOf(tiger);
  EXPECT_EQ(size.width, 384u);
  EXPECT_EQ(size.height, 335u);
  // Exact equality holds because the larger resolution is passed through without arithmetic.
  EXPECT_EQ(size.dpi, 150.2959);
}

} // namespace
