// gemimg's PPM output of palette rows: every index turned into its colour
// (indices past a short palette black), for widths of 1 to 17 pixels,
// around multiples of 8 and 16 and long, and palettes of 1, 2, 3, 16, 255
// and 256 colours; heights that take the writer's 64 KiB batch to its end
// several times, so that a store past a row's last pixel shows under the
// sanitizers.
#include "gemimg/raster.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes WritePpm(const RasterInfo& info, const Bytes& rows) {
  return BytesWrittenBy([&](std::FILE* file) {
    std::unique_ptr<ImageWriter> writer = OpenPnmWriter(file, info, FileFormat::Ppm);
    for (uint32_t y = 0; y < info.height; ++y) writer->WriteRow(&rows[size_t{y} * info.width]);
    writer->Finish();
  });
}

TEST(PnmWrite, PaletteRowsBecomeTheirColours) {
  std::mt19937 rng(4);
  std::vector<uint32_t> widths;
  for (uint32_t w = 1; w <= 17; ++w) widths.push_back(w);
  for (uint32_t w : {23, 25, 31, 33, 63, 65, 255, 257, 1000}) widths.push_back(w);
  for (uint32_t colours : {1u, 2u, 3u, 16u, 255u, 256u}) {
    for (uint32_t w : widths) {
      SCOPED_TRACE("width " + std::to_string(w) + ", " + std::to_string(colours) + " colours");
      RasterInfo info;
      info.kind = PixelKind::Index8;
      info.width = w;
      // Two and a half batches of rows of 3 x w bytes.
      info.height = static_cast<uint32_t>(5 * 65536 / (6 * w) + 1);
      for (uint32_t i = 0; i < colours; ++i)
        info.palette.push_back({static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                static_cast<uint8_t>(rng())});
      Bytes rows(size_t{w} * info.height);
      for (uint8_t& index : rows) index = static_cast<uint8_t>(rng());
      const std::string head =
          "P6\n" + std::to_string(w) + " " + std::to_string(info.height) + "\n255\n";
      Bytes want(head.begin(), head.end());
      for (uint8_t index : rows) {
        const Rgb c = index < colours ? info.palette[index] : Rgb{0, 0, 0};
        want.insert(want.end(), {c.r, c.g, c.b});
      }
      const Bytes got = WritePpm(info, rows);
      ASSERT_EQ(got.size(), want.size());
      size_t first = 0;
      while (first < want.size() && got[first] == want[first]) ++first;
      EXPECT_EQ(first, want.size()) << "the files differ first at byte " << first;
    }
  }
}

} // namespace
