// Compositing transparent pixels over a background, and the colours
// --background takes.
#include "gemimg/composite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// With alpha set, each pixel carries its opacity after its colour, so a row of 4 grey pixels is 8
// bytes.
RasterInfo Rows(PixelKind kind, uint32_t width) {
  RasterInfo info;
  info.kind = kind;
  info.width = width;
  info.height = 1;
  info.alpha = true;
  return info;
}

const Rgb White{255, 255, 255}, Black{0, 0, 0}, Orange{255, 128, 0};

TEST(CompositeTest, PixelsAreBlendedByTheirOpacity) {
  struct {
    const char* name;
    RasterInfo rows;
    Rgb background;
    PixelKind composited;
    Bytes row, out;
    // The pixels with opacity below 255, fully transparent ones included.
    uint32_t translucent;
  } cases[] = {
      {"grey over white stays grey",
       Rows(PixelKind::Gray8, 4),
       White,
       PixelKind::Gray8,
       {0, 255, 0, 0, 0, 128, 200, 255},
       {0, 255, 127, 200},
       2},
      {"grey over black",
       Rows(PixelKind::Gray8, 2),
       Black,
       PixelKind::Gray8,
       {200, 0, 200, 51},
       {0, 40},
       2},
      {"grey over a colour becomes colour",
       Rows(PixelKind::Gray8, 2),
       Orange,
       PixelKind::Rgb24,
       {100, 255, 100, 0},
       {100, 100, 100, 255, 128, 0},
       1},
      {"colour over white",
       Rows(PixelKind::Rgb24, 2),
       White,
       PixelKind::Rgb24,
       {255, 0, 0, 255, 255, 0, 0, 128},
       {255, 0, 0, 255, 127, 127},
       1},
      {"fully transparent is the background",
       Rows(PixelKind::Rgb24, 1),
       Orange,
       PixelKind::Rgb24,
       {9, 9, 9, 0},
       {255, 128, 0},
       1},
  };
  // Blended values follow (colour x opacity + background x (255 - opacity)) / 255: black at 128
  // over white gives 127, and 200 at 51 over black gives 40. Grey rows become colour only when the
  // background itself is not grey.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RasterInfo composited = CompositedInfo(c.rows, c.background);
    EXPECT_EQ(composited.kind, c.composited);
    EXPECT_FALSE(composited.alpha);
    ASSERT_EQ(RowBytes(c.rows), c.row.size());
    ASSERT_EQ(RowBytes(composited), c.out.size());
    Bytes out(c.out.size(), 0xEE);
    EXPECT_EQ(CompositeRow(c.rows, c.row.data(), c.background, composited, out.data()),
              c.translucent);
    EXPECT_EQ(out, c.out);
  }
}

TEST(CompositeTest, BackgroundColoursByHexOrName) {
  // The # is optional and case does not matter, but exactly six hex digits are needed. White and
  // black are accepted as names; red is not.
  struct {
    const char* text;
    bool ok;
    Rgb colour;
  } cases[] = {
      {"white", true, White},   {"BLACK", true, Black},   {"#ff8000", true, Orange},
      {"FF8000", true, Orange}, {"#FfFfFf", true, White}, {"#fff", false, {}},
      {"ff800", false, {}},     {"#ff80001", false, {}},  {"#gg0000", false, {}},
      {"", false, {}},          {"#", false, {}},         {"red", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The start value equals none of the expected colours, so a parser that reports success
    // without storing a colour is noticed.
    Rgb colour{1, 2, 3};
    EXPECT_EQ(ParseColour(c.text, &colour), c.ok);
    if (c.ok) {
      EXPECT_EQ(colour, c.colour);
    }
  }
  EXPECT_EQ(ColourName(White), "white");
  EXPECT_EQ(ColourName(Black), "black");
  EXPECT_EQ(ColourName(Orange), "#ff8000");
}

class Rows3 : public ImageReader {
public:
  Rows3() {
    info_ = Rows(PixelKind::Gray8, 2);
    info_.height = 3;
  }
  void ReadRow(uint8_t* row) override {
    // Each row is two pairs of grey and opacity. There is no check on next_, so a reader may take
    // at most three rows.
    const uint8_t rows[3][4] = {{0, 255, 0, 255}, {0, 0, 0, 255}, {0, 10, 0, 20}};
    std::copy(rows[next_], rows[next_] + 4, row);
    ++next_;
  }

private:
  int next_ = 0;
};

TEST(CompositeTest, TheReaderCountsThePixelsThatWereNotOpaque) {
  CompositingReader reader(std::make_unique<Rows3>(), White);
  EXPECT_EQ(reader.Info().kind, PixelKind::Gray8);
  EXPECT_FALSE(reader.Info().alpha);
  Bytes row(2);
  for (int y = 0; y < 3; ++y) reader.ReadRow(row.data());
  // The buffer is reused, so it holds the last row: black at 10 and 20 over white gives 245 and
  // 235.
  EXPECT_EQ(row, (Bytes{245, 235}));
  // The count runs over all rows: none in the first, one in the second and two in the third.
  EXPECT_EQ(reader.Translucent(), 3u);
}

} // namespace
