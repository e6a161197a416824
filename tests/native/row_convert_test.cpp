// gemimg's row conversion: each mapping on small rows of each input layout,
// the line bytes it gives, and the colour census that the 16-colour plan
// rests on.
#include "gemimg/row_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

RasterInfo Rows(PixelKind kind, uint32_t width, std::vector<Rgb> palette = {}) {
  RasterInfo info;
  info.width = width;
  info.height = 1;
  info.kind = kind;
  info.palette = std::move(palette);
  return info;
}

OutputPlan Mapping(RowMapping mapping, std::vector<Rgb> palette = {}) {
  OutputPlan plan;
  plan.mapping = mapping;
  plan.target.palette = std::move(palette);
  return plan;
}

const Rgb White{255, 255, 255}, Black{0, 0, 0}, Red{255, 0, 0}, Green{0, 255, 0},
    Blue{0, 0, 255}, Pink{250, 10, 10};

Bytes Pixels(std::initializer_list<Rgb> colours) {
  Bytes row;
  for (const Rgb& c : colours) row.insert(row.end(), {c.r, c.g, c.b});
  return row;
}

struct Case {
  const char* name;
  RasterInfo input;
  OutputPlan plan;
  Bytes row;
  Bytes line; // what the zeroed line becomes
};

TEST(RowConvertTest, EachMappingGivesItsLine) {
  const std::vector<Case> cases = {
      {"copy of 1-bit rows, bits past the width kept", Rows(PixelKind::Bits1, 10),
       Mapping(RowMapping::Copy), {0xAB, 0xC1}, {0xAB, 0xC1}},
      {"copy of palette rows", Rows(PixelKind::Index8, 3, {White, Red}), Mapping(RowMapping::Copy),
       {1, 0, 15}, {1, 0, 15}},
      {"threshold of grey at 128", Rows(PixelKind::Gray8, 9), Mapping(RowMapping::Threshold),
       {0, 127, 128, 255, 200, 10, 255, 0, 130}, {0x3A, 0x80}},
      {"threshold of colours by their grey level", Rows(PixelKind::Rgb24, 4),
       Mapping(RowMapping::Threshold), Pixels({Red, Green, Blue, White}), {0x50}},
      {"palette indices, runs and all", Rows(PixelKind::Rgb24, 5),
       Mapping(RowMapping::Palette, {White, Red, Black}), Pixels({Red, Red, Black, White, White}),
       {1, 1, 2, 0, 0}},
      {"palette of 1-bit input", Rows(PixelKind::Bits1, 4), Mapping(RowMapping::Palette, {White, Black}),
       {0x50}, {1, 0, 1, 0}},
      {"nearest standard colour", Rows(PixelKind::Rgb24, 3), Mapping(RowMapping::NearestStandard),
       Pixels({Pink, Black, {130, 130, 130}}), {1, 15, 8}},
      {"grey levels", Rows(PixelKind::Rgb24, 3), Mapping(RowMapping::Grey), Pixels({Red, Green, Blue}),
       {76, 150, 29}},
      {"grey of 1-bit input", Rows(PixelKind::Bits1, 2), Mapping(RowMapping::Grey), {0x80}, {255, 0}},
      {"ink indices of 1-bit input", Rows(PixelKind::Bits1, 3), Mapping(RowMapping::InkIndex), {0xA0}, {0, 1, 0}},
      {"ink indices of grey at 128", Rows(PixelKind::Gray8, 3), Mapping(RowMapping::InkIndex), {127, 128, 0},
       {1, 0, 1}},
      {"rgb of palette input, indices past the palette black", Rows(PixelKind::Index8, 2, {White, Red}),
       Mapping(RowMapping::Rgb), {1, 7}, Pixels({Red, Black})},
      {"rgb of grey input", Rows(PixelKind::Gray8, 1), Mapping(RowMapping::Rgb), {9}, {9, 9, 9}},
      {"5-5-5 pixels, little-endian", Rows(PixelKind::Rgb24, 2), Mapping(RowMapping::HiColor),
       Pixels({White, {8, 16, 24}}), {0xFF, 0x7F, 0x43, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowConverter converter(c.input, c.plan);
    Bytes line(c.line.size(), 0);
    converter.Convert(c.row.data(), line.data());
    EXPECT_EQ(line, c.line);
  }
}

TEST(RowConvertTest, NearestStandardCountsThePixelsItChanges) {
  RowConverter converter(Rows(PixelKind::Rgb24, 3), Mapping(RowMapping::NearestStandard));
  Bytes line(3);
  const Bytes row = Pixels({Pink, Red, Pink});
  converter.Convert(row.data(), line.data());
  converter.Convert(row.data(), line.data());
  EXPECT_EQ(converter.ChangedPixels(), 4u);
}

TEST(RowConvertTest, TheCensusKeepsColoursInOrderAndStopsPastItsLimit) {
  ColourCensus census(Rows(PixelKind::Rgb24, 4), 3);
  const Bytes first = Pixels({Red, Red, White, Red});
  const Bytes second = Pixels({Black, White, Red, Black});
  EXPECT_TRUE(census.Add(first.data()));
  EXPECT_TRUE(census.Add(second.data()));
  EXPECT_EQ(census.Colours(), (std::vector<Rgb>{Red, White, Black}));
  const Bytes third = Pixels({Blue, Green, Green, Green});
  EXPECT_FALSE(census.Add(third.data()));
  EXPECT_EQ(census.Colours().size(), 4u) << "one more than the limit shows there are more";
  EXPECT_FALSE(census.Add(first.data()));
}

TEST(RowConvertTest, TheCensusHoldsAsManyColoursAsAPaletteCanHave) {
  // Every grey level of 8-bit input, twice over: 256 colours, none lost.
  ColourCensus census(Rows(PixelKind::Gray8, 256), 256);
  Bytes row(256);
  for (int i = 0; i < 256; ++i) row[i] = static_cast<uint8_t>(255 - i);
  EXPECT_TRUE(census.Add(row.data()));
  EXPECT_TRUE(census.Add(row.data()));
  ASSERT_EQ(census.Colours().size(), 256u);
  EXPECT_EQ(census.Colours()[0], White);
  EXPECT_EQ(census.Colours()[255], Black);
}

} // namespace
