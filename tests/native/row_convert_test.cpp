// gemimg's row conversion: each mapping on small rows of each input layout,
// the line bytes it gives, and the colour census that the 16-colour plan
// rests on.
#include "gemimg/row_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the description of a one-row input. Tests that compare dithering with the reference raise
// the height afterwards, so that the converter knows of all the rows it will get.
RasterInfo Rows(PixelKind kind, uint32_t width, std::vector<Rgb> palette = {}) {
  RasterInfo info;
  info.width = width;
  info.height = 1;
  info.kind = kind;
  info.palette = std::move(palette);
  return info;
}

// Sets only the mapping and the target palette; all else in the plan keeps its defaults. The
// palette matters to the Palette mapping, whose output indices count from its first entry.
OutputPlan Mapping(RowMapping mapping, std::vector<Rgb> palette = {}) {
  OutputPlan plan;
  plan.mapping = mapping;
  plan.target.palette = std::move(palette);
  return plan;
}

// Pink is the odd one out: its nearest standard colour is index 1, the same as Red's, so it serves
// as the pixel that a mapping has to change.
const Rgb White{255, 255, 255}, Black{0, 0, 0}, Red{255, 0, 0}, Green{0, 255, 0}, Blue{0, 0, 255},
    Pink{250, 10, 10};

Bytes Pixels(std::initializer_list<Rgb> colours) {
  Bytes row;
  for (const Rgb& c : colours) row.insert(row.end(), {c.r, c.g, c.b});
  return row;
}

// One row in the layout that input describes, and the bytes expected from it. The size of line
// also sets the size of the output buffer, so it must cover everything Convert writes for that
// width.
struct Case {
  const char* name;
  RasterInfo input;
  OutputPlan plan;
  Bytes row;
  Bytes line; // what the zeroed line becomes
};

// Bits are packed highest first: the nine greys give 00111010 and then a lone 1, hence 0x3A, 0x80.
// Colours go through their grey level first, so red (76) and blue (29) fall below 128 while green
// (150) and white reach it, giving 0101 or 0x50. In the 5-5-5 case {8, 16, 24} loses three bits a
// channel to become 1, 2, 3, and 1 * 1024 + 2 * 32 + 3 is 0x0443, stored as 0x43, 0x04. Ink bits
// invert whole bytes, bits past the width included: 0x40 becomes 0xBF.
TEST(RowConvertTest, EachMappingGivesItsLine) {
  const std::vector<Case> cases = {
      {"copy of 1-bit rows, bits past the width kept",
       Rows(PixelKind::Bits1, 10),
       Mapping(RowMapping::Copy),
       {0xAB, 0xC1},
       {0xAB, 0xC1}},
      {"copy of palette rows",
       Rows(PixelKind::Index8, 3, {White, Red}),
       Mapping(RowMapping::Copy),
       {1, 0, 15},
       {1, 0, 15}},
      {"threshold of grey at 128",
       Rows(PixelKind::Gray8, 9),
       Mapping(RowMapping::Threshold),
       {0, 127, 128, 255, 200, 10, 255, 0, 130},
       {0x3A, 0x80}},
      {"threshold of colours by their grey level",
       Rows(PixelKind::Rgb24, 4),
       Mapping(RowMapping::Threshold),
       Pixels({Red, Green, Blue, White}),
       {0x50}},
      {"palette indices, runs and all",
       Rows(PixelKind::Rgb24, 5),
       Mapping(RowMapping::Palette, {White, Red, Black}),
       Pixels({Red, Red, Black, White, White}),
       {1, 1, 2, 0, 0}},
      {"palette of 1-bit input",
       Rows(PixelKind::Bits1, 4),
       Mapping(RowMapping::Palette, {White, Black}),
       {0x50},
       {1, 0, 1, 0}},
      {"nearest standard colour",
       Rows(PixelKind::Rgb24, 3),
       Mapping(RowMapping::NearestStandard),
       Pixels({Pink, Black, {130, 130, 130}}),
       {1, 15, 8}},
      {"grey levels",
       Rows(PixelKind::Rgb24, 3),
       Mapping(RowMapping::Grey),
       Pixels({Red, Green, Blue}),
       {76, 150, 29}},
      {"grey of 1-bit input",
       Rows(PixelKind::Bits1, 2),
       Mapping(RowMapping::Grey),
       {0x80},
       {255, 0}},
      {"ink indices of 1-bit input",
       Rows(PixelKind::Bits1, 3),
       Mapping(RowMapping::InkIndex),
       {0xA0},
       {0, 1, 0}},
      {"ink indices of 1-bit input, whole bytes and a part",
       Rows(PixelKind::Bits1, 19),
       Mapping(RowMapping::InkIndex),
       {0x0F, 0xA5, 0x40},
       {1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}},
      {"ink bits of 1-bit input, whole bytes and a part",
       Rows(PixelKind::Bits1, 19),
       Mapping(RowMapping::InkBits),
       {0x0F, 0xA5, 0x40},
       {0xF0, 0x5A, 0xBF}},
      {"ink indices of grey at 128",
       Rows(PixelKind::Gray8, 3),
       Mapping(RowMapping::InkIndex),
       {127, 128, 0},
       {1, 0, 1}},
      {"rgb of palette input, indices past the palette black",
       Rows(PixelKind::Index8, 2, {White, Red}),
       Mapping(RowMapping::Rgb24),
       {1, 7},
       Pixels({Red, Black})},
      {"rgb of grey input", Rows(PixelKind::Gray8, 1), Mapping(RowMapping::Rgb24), {9}, {9, 9, 9}},
      {"5-5-5 pixels, little-endian",
       Rows(PixelKind::Rgb24, 2),
       Mapping(RowMapping::HiColor),
       Pixels({White, {8, 16, 24}}),
       {0xFF, 0x7F, 0x43, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A converter carries state from row to row, such as its count of changed pixels, so each case
    // gets a fresh one.
    RowConverter converter(c.input, c.plan);
    Bytes line(c.line.size(), 0);
    converter.Convert(c.row.data(), line.data());
    EXPECT_EQ(line, c.line);
  }
}

// The count runs on over calls: two pink pixels a row, two rows, makes 4. Red is already a
// standard colour and adds nothing.
TEST(RowConvertTest, NearestStandardCountsThePixelsItChanges) {
  RowConverter converter(Rows(PixelKind::Rgb24, 3), Mapping(RowMapping::NearestStandard));
  Bytes line(3);
  const Bytes row = Pixels({Pink, Red, Pink});
  converter.Convert(row.data(), line.data());
  converter.Convert(row.data(), line.data());
  EXPECT_EQ(converter.ChangedPixels(), 4u);
}

TEST(RowConvertTest, TheCensusKeepsColoursInOrderAndStopsPastItsLimit) {
  // The limit equals the number of distinct colours in the first two rows, so both must be
  // accepted: reaching the limit is not yet passing it.
  ColourCensus census(Rows(PixelKind::Rgb24, 4), 3);
  const Bytes first = Pixels({Red, Red, White, Red});
  const Bytes second = Pixels({Black, White, Red, Black});
  EXPECT_TRUE(census.Add(first.data()));
  EXPECT_TRUE(census.Add(second.data()));
  EXPECT_EQ(census.Colours(), (std::vector<Rgb>{Red, White, Black}));
  // Blue is the fourth colour and breaks the limit. Green would be a fifth, but the list stays at
  // four.
  const Bytes third = Pixels({Blue, Green, Green, Green});
  EXPECT_FALSE(census.Add(third.data()));
  EXPECT_EQ(census.Colours().size(), 4u) << "one more than the limit shows there are more";
  // This row holds only known colours, yet the answer stays false: once past the limit, a census
  // does not recover.
  EXPECT_FALSE(census.Add(first.data()));
}

TEST(RowConvertTest, TheCensusHoldsAsManyColoursAsAPaletteCanHave) {
  // Every grey level of 8-bit input, twice over: 256 colours, none lost.
  ColourCensus census(Rows(PixelKind::Gray8, 256), 256);
  Bytes row(256);
  // The levels run downwards, so order of first appearance differs from numeric order; a census
  // that sorted its colours would put black first and fail below.
  for (int i = 0; i < 256; ++i) row[i] = static_cast<uint8_t>(255 - i);
  EXPECT_TRUE(census.Add(row.data()));
  EXPECT_TRUE(census.Add(row.data()));
  ASSERT_EQ(census.Colours().size(), 256u);
  EXPECT_EQ(census.Colours()[0], White);
  EXPECT_EQ(census.Colours()[255], Black);
}

} // namespace

namespace {

// Floyd-Steinberg as the textbook has it, on the whole image at once: the
// reference the streaming converter must match. Errors are kept in
// sixteenths a pixel and rounded once where they are used; rows alternate
// direction; what falls outside the image is dropped.
template <int Channels, typename Quantise>
std::vector<Bytes> Reference(const std::vector<Bytes>& levels, uint32_t width, Quantise quantise) {
  const size_t height = levels.size();
  // Holds the error of the whole image, zero at the start. A row's entries are complete once the
  // row above is done, except for what its own pixels pass ahead.
  std::vector<std::vector<int32_t>> error(height, std::vector<int32_t>(width * Channels, 0));
  std::vector<Bytes> out;
  for (size_t y = 0; y < height; ++y) {
    Bytes line;
    const bool leftToRight = y % 2 == 0;
    std::vector<int> order;
    for (uint32_t i = 0; i < width; ++i) order.push_back(leftToRight ? int(i) : int(width - 1 - i));
    const int ahead = leftToRight ? 1 : -1;
    std::vector<int32_t> got(width * Channels);
    for (int x : order) {
      int32_t wanted[Channels], chosen[Channels];
      for (int c = 0; c < Channels; ++c) {
        const int32_t e = error[y][x * Channels + c];
        // Rounds to the nearest level, halves away from zero. Division truncates towards zero, so
        // negative errors need their own branch: -24 gives -(32 / 16) = -2, where (-24 + 8) / 16
        // would give -1.
        const int32_t rounded = e >= 0 ? (e + 8) / 16 : -((8 - e) / 16);
        // Clamping comes before the choice, so the error passed on is measured from the clamped
        // value and the excess is lost: 250 + 10 becomes 255, and white then leaves no error. It
        // also keeps the quantisers' casts to a byte from wrapping.
        wanted[c] = std::clamp(levels[y][x * Channels + c] + rounded, 0, 255);
      }
      // All channels are ready before the choice is made, because a standard colour depends on all
      // three together.
      quantise(wanted, chosen);
      auto spread = [&](size_t yy, int xx, int c, int32_t amount) {
        if (yy < height && xx >= 0 && xx < int(width)) error[yy][xx * Channels + c] += amount;
      };
      for (int c = 0; c < Channels; ++c) {
        const int32_t e = wanted[c] - chosen[c];
        got[x * Channels + c] = chosen[c];
        // The weights 7, 3, 5 and 1 add up to 16, so a whole level of error is shared out in
        // sixteenths without any division. With 100 wanted and 0 chosen, the next pixel gets 700,
        // which rounds to 44. The sign of ahead mirrors the pattern on right-to-left rows.
        spread(y, x + ahead, c, 7 * e);
        spread(y + 1, x - ahead, c, 3 * e);
        spread(y + 1, x, c, 5 * e);
        spread(y + 1, x + ahead, c, 1 * e);
      }
    }
    out.emplace_back(got.begin(), got.end());
  }
  return out;
}

// A fixed generator, so a failure repeats exactly. Unsigned overflow wraps by definition, and the
// byte is taken from bit 16 up because the low bits of such a generator repeat after short
// periods.
std::vector<Bytes> Noise(uint32_t width, uint32_t height, int channels, uint32_t seed) {
  std::vector<Bytes> rows(height, Bytes(width * channels));
  for (Bytes& row : rows) {
    for (uint8_t& v : row) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<uint8_t>(seed >> 16);
    }
  }
  return rows;
}

TEST(RowConvertTest, DitheringToBlackAndWhiteIsFloydSteinbergRowByRow) {
  // Bits for the plug-in's 9-word files, ink indices for the 8-word ones.
  for (RowMapping mapping : {RowMapping::DitherBlackWhite, RowMapping::DitherInkIndex}) {
    const bool indices = mapping == RowMapping::DitherInkIndex;
    // Width 1 has no neighbours beside it, so only the share straight below survives; 9 spills one
    // pixel into a second byte.
    for (uint32_t width : {1u, 2u, 3u, 9u, 40u}) {
      SCOPED_TRACE("width " + std::to_string(width) + (indices ? ", ink indices" : ", bits"));
      const uint32_t height = 7;
      const std::vector<Bytes> grey = Noise(width, height, 1, width);
      const std::vector<Bytes> want = Reference<1>(
          grey, width, [](const int32_t* in, int32_t* out) { out[0] = in[0] >= 128 ? 255 : 0; });
      RasterInfo info = Rows(PixelKind::Gray8, width);
      info.height = height;
      RowConverter converter(info, Mapping(mapping));
      uint64_t changed = 0;
      for (uint32_t y = 0; y < height; ++y) {
        Bytes line(indices ? width : RowBytes(PixelKind::Bits1, width), 0);
        // Rows must go in from the top down through one converter, since each depends on the
        // errors and the direction left by those before it.
        converter.Convert(grey[y].data(), line.data());
        for (uint32_t x = 0; x < width; ++x) {
          if (indices) {
            // Below, every index but 0 reads as black, so without this check an index of 2 would
            // pass unnoticed.
            ASSERT_LE(line[x], 1) << "an index of black and white";
          }
          const bool white = indices ? line[x] == 0 : (line[x / 8] & (0x80 >> (x % 8))) != 0;
          EXPECT_EQ(white ? 255 : 0, want[y][x]) << "row " << y << ", pixel " << x;
          // Compares with the input level itself, not with the level after error was added: a 255
          // that comes out black counts as changed.
          changed += (white ? 255 : 0) != grey[y][x];
        }
      }
      EXPECT_EQ(converter.ChangedPixels(), changed);
    }
  }
}

TEST(RowConvertTest, DitheringToTheStandardColoursIsFloydSteinbergRowByRow) {
  for (uint32_t width : {1u, 2u, 5u, 33u}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const uint32_t height = 6;
    const std::vector<Bytes> rgb = Noise(width, height, 3, 7 * width);
    const std::vector<Bytes> want = Reference<3>(rgb, width, [](const int32_t* in, int32_t* out) {
      const Rgb s = imgcodec::StandardPalette[NearestStandardColour(
          {uint8_t(in[0]), uint8_t(in[1]), uint8_t(in[2])})];
      out[0] = s.r;
      out[1] = s.g;
      out[2] = s.b;
    });
    RasterInfo info = Rows(PixelKind::Rgb24, width);
    info.height = height;
    RowConverter converter(info, Mapping(RowMapping::DitherStandard));
    for (uint32_t y = 0; y < height; ++y) {
      Bytes line(width, 0);
      converter.Convert(rgb[y].data(), line.data());
      for (uint32_t x = 0; x < width; ++x) {
        // The indices are turned back into colours, as the reference knows only channel values.
        const Rgb s = imgcodec::StandardPalette[line[x]];
        EXPECT_EQ((Bytes{s.r, s.g, s.b}),
                  (Bytes{want[y][3 * x], want[y][3 * x + 1], want[y][3 * x + 2]}))
            << "row " << y << ", pixel " << x;
      }
    }
  }
}

TEST(RowConvertTest, DitheringKeepsTheAverageAndLeavesExactColoursAlone) {
  // A flat grey of a quarter brightness becomes about a quarter white.
  const uint32_t width = 64, height = 64;
  RasterInfo info = Rows(PixelKind::Gray8, width);
  info.height = height;
  RowConverter grey(info, Mapping(RowMapping::DitherBlackWhite));
  const Bytes quarter(width, 64);
  size_t white = 0;
  for (uint32_t y = 0; y < height; ++y) {
    Bytes line(width / 8, 0);
    grey.Convert(quarter.data(), line.data());
    for (uint8_t b : line) white += __builtin_popcount(b);
  }
  // 4096 * 64 / 255 is about 1028 white pixels. The margin of 16 allows for the error dropped at
  // the edges of the image.
  EXPECT_NEAR(static_cast<double>(white), width * height * 64 / 255.0, width / 4.0);
  // The level 64 is neither black nor white, so every pixel counts as changed.
  EXPECT_EQ(grey.ChangedPixels(), uint64_t{width} * height);
  // Standard colours dither to themselves.
  RowConverter colour(Rows(PixelKind::Rgb24, 4), Mapping(RowMapping::DitherStandard));
  // Exact colours leave no error to spread, so the line stays the same on each row, whichever way
  // that row runs.
  const Bytes row = Pixels({Red, Blue, White, Black});
  for (int y = 0; y < 3; ++y) {
    Bytes line(4);
    colour.Convert(row.data(), line.data());
    EXPECT_EQ(line, (Bytes{1, 4, 0, 15}));
  }
  EXPECT_EQ(colour.ChangedPixels(), 0u);
}

TEST(RowConvertTest, ThresholdAndPaletteCountThePixelsTheyChange) {
  const Bytes grey = {0, 255, 100, 200};
  for (RowMapping mapping : {RowMapping::Threshold, RowMapping::InkIndex}) { // 9 and 8 header words
    RowConverter threshold(Rows(PixelKind::Gray8, 4), Mapping(mapping));
    // Four bytes fit both mappings: Threshold packs the pixels into one, InkIndex takes one a
    // pixel.
    Bytes line(4);
    threshold.Convert(grey.data(), line.data());
    EXPECT_EQ(threshold.ChangedPixels(), 2u) << "black and white stay; 100 and 200 change";
  }
  RowConverter palette(Rows(PixelKind::Rgb24, 4), Mapping(RowMapping::Palette, {Pink, Black}));
  Bytes indices(4);
  const Bytes row = Pixels({Pink, Pink, Black, Pink});
  palette.Convert(row.data(), indices.data());
  // Pink is in the target palette and is written exactly, but still counts; only the black pixel
  // does not.
  EXPECT_EQ(palette.ChangedPixels(), 3u) << "the plug-in maps pink onto red";
}

} // namespace
