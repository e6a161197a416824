// The variant reader's planar rows: every plane count from 2 to 8 and
// widths around the groups of 8 and 128 pixels that the row conversion
// takes at once, each pixel's planes giving its index; a scan line handed
// over once and one handed over again by a replication record alike.
#include "variant_support.h"

#include <random>

namespace {

using namespace vtest;

// The plane lines of a row of indices: plane k holds bit k of each index,
// the leftmost pixel in the most significant bit.
Bytes PlaneLines(const Bytes& indices, uint16_t planes) {
  const size_t bytes = (indices.size() + 7) / 8;
  Bytes lines(bytes * planes, 0);
  for (size_t x = 0; x < indices.size(); ++x) {
    for (uint16_t k = 0; k < planes; ++k) {
      if ((indices[x] >> k) & 1) lines[k * bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return lines;
}

TEST(VariantRows, PlanarRowsOfEveryWidthAndPlaneCount) {
  std::mt19937 rng(11);
  for (uint16_t planes = 2; planes <= 8; ++planes) {
    for (uint16_t width : {1, 7, 8, 9, 127, 128, 129, 136, 255, 256, 1000, 1031}) {
      SCOPED_TRACE("planes " + std::to_string(planes) + " width " + std::to_string(width));
      std::vector<Bytes> rows(2, Bytes(width));
      for (Bytes& row : rows) {
        for (uint8_t& v : row) v = static_cast<uint8_t>(rng() & ((1u << planes) - 1));
      }
      // Row 0 once; row 1 standing for two lines.
      Bytes data;
      const size_t bytes = (width + 7) / 8;
      for (size_t y = 0; y < rows.size(); ++y) {
        if (y == 1) data = Concat({data, Replicate(2)});
        const Bytes lines = PlaneLines(rows[y], planes);
        for (uint16_t k = 0; k < planes; ++k) {
          data = Concat({data, Literal(Bytes(lines.begin() + static_cast<long>(k * bytes),
                                             lines.begin() + static_cast<long>((k + 1) * bytes)))});
        }
      }
      const Decoded out = Decode(Concat({Ximg(planes, 1, width, 3), data}));
      ASSERT_TRUE(out.ok) << out.refusal;
      ASSERT_TRUE(out.progress.complete) << out.progress.reason;
      const Bytes want = Concat({rows[0], rows[1], rows[1]});
      EXPECT_TRUE(SameBytes(out.rows, want));
    }
  }
}

} // namespace
