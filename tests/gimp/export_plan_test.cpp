// What the GIMP plug-in decides without GIMP: the form an export takes for
// each choice of the dialog and the picture's colours, the reductions'
// rules, the parameters it refuses, the pixel size from a resolution, and
// the preview's box filter.
#include "export_plan.h"
#include "thumb_scale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gemgimp::ExportChoices;
using gemgimp::FormChoice;
using gemgimp::Mapping;
using imgvariant::Colour;
using imgvariant::WriteLayout;

// These three are among the standard 16 colours, at indices 0, 15 and 1 of the standard form.
const Colour White{255, 255, 255}, Black{0, 0, 0}, Red{255, 0, 0};
// None of these is a standard colour, so one of them is enough to make the automatic choice leave
// the standard forms.
const Colour Orange{250, 200, 40}, Slate{30, 60, 120}, Brick{200, 30, 30};

// The quotient goes into green so that colours stay distinct past 256: number 256 is (0, 1, 7),
// not a second (0, 0, 7).
std::vector<Colour> Many(int n) {
  std::vector<Colour> colours;
  for (int i = 0; i < n; ++i)
    colours.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i / 256), 7});
  return colours;
}

TEST(ExportPlan, EveryChoiceOnEveryKindOfPicture) {
  // The sizes sit at limits: five colours need 4 planes, as 2 planes hold only four, and 257 is
  // one more than an 8-plane palette can hold.
  const std::vector<Colour> bw = {White, Black}, standard = {Red, White, Black},
                            own = {White, Black, Orange, Slate, Brick}, photo = Many(257);
  struct {
    const char* name;
    // The order matters, because indexOf runs parallel to it: {Red, White, Black} in the standard
    // form gives {1, 0, 15}.
    std::vector<Colour> colours;
    FormChoice form;
    // 0 leaves the header length open, while 8 and 9 ask for that many words.
    int32_t headerWords;
    WriteLayout layout;
    uint16_t planes;
    // Expected only when 9 words are asked for and a standard form results. An XIMG result drops
    // the wish and says so in a note.
    bool ninth;
    // Exact keeps every colour, Ink and Nearest are the reductions to 2 and to the standard 16
    // colours, and Direct goes with 24 planes, which have no palette.
    Mapping mapping;
    std::vector<uint8_t> indexOf; // empty: not checked
    std::string note;             // "": none
  } cases[] = {
      {"auto, black and white",
       bw,
       FormChoice::Automatic,
       0,
       WriteLayout::Standard,
       1,
       false,
       Mapping::Exact,
       {0, 1},
       ""},
      {"auto, black and white, 9 words",
       bw,
       FormChoice::Automatic,
       9,
       WriteLayout::Standard,
       1,
       true,
       Mapping::Exact,
       {0, 1},
       ""},
      {"auto, standard colours",
       standard,
       FormChoice::Automatic,
       8,
       WriteLayout::Standard,
       4,
       false,
       Mapping::Exact,
       {1, 0, 15},
       ""},
      {"auto, own colours",
       own,
       FormChoice::Automatic,
       0,
       WriteLayout::Ximg,
       4,
       false,
       Mapping::Exact,
       {},
       ""},
      {"auto, own colours, 9 words asked",
       own,
       FormChoice::Automatic,
       9,
       WriteLayout::Ximg,
       4,
       false,
       Mapping::Exact,
       {},
       "for the standard forms only"},
      {"auto, a photo",
       photo,
       FormChoice::Automatic,
       0,
       WriteLayout::Ximg24,
       24,
       false,
       Mapping::Direct,
       {},
       ""},
      {"black and white of colours",
       own,
       FormChoice::BlackWhite,
       9,
       WriteLayout::Standard,
       1,
       true,
       Mapping::Ink,
       {0, 1, 0, 1, 1},
       "half brightness"},
      {"black and white of a photo",
       photo,
       FormChoice::BlackWhite,
       0,
       WriteLayout::Standard,
       1,
       false,
       Mapping::Ink,
       {},
       "half brightness"},
      {"black and white of black and white",
       bw,
       FormChoice::BlackWhite,
       0,
       WriteLayout::Standard,
       1,
       false,
       Mapping::Ink,
       {0, 1},
       ""},
      {"16 of own colours",
       own,
       FormChoice::Standard16,
       0,
       WriteLayout::Standard,
       4,
       false,
       Mapping::Nearest,
       {0, 15, 3, 12, 1},
       "3 colours not among the standard 16"},
      {"16 of standard colours",
       standard,
       FormChoice::Standard16,
       9,
       WriteLayout::Standard,
       4,
       true,
       Mapping::Nearest,
       {1, 0, 15},
       ""},
      {"XIMG of black and white",
       bw,
       FormChoice::Ximg,
       0,
       WriteLayout::Ximg,
       1,
       false,
       Mapping::Exact,
       {0, 1},
       ""},
      {"XIMG of a photo",
       photo,
       FormChoice::Ximg,
       0,
       WriteLayout::Ximg24,
       24,
       false,
       Mapping::Direct,
       {},
       "more than 256 colours"},
      {"24 planes of black and white",
       bw,
       FormChoice::Ximg24,
       0,
       WriteLayout::Ximg24,
       24,
       false,
       Mapping::Direct,
       {},
       ""},
  };
  for (const auto& c : cases) {
    const gemgimp::ExportPlan plan =
        gemgimp::PlanExport(c.colours, ExportChoices{c.form, c.headerWords});
    EXPECT_EQ(plan.form.layout, c.layout) << c.name;
    EXPECT_EQ(plan.form.planes, c.planes) << c.name;
    EXPECT_EQ(plan.form.ninthWord, c.ninth) << c.name;
    EXPECT_EQ(plan.mapping, c.mapping) << c.name;
    if (!c.indexOf.empty()) {
      EXPECT_EQ(plan.indexOf, c.indexOf) << c.name;
    }
    // Holds whatever order the palette has, so it also covers cases that list no indices. The size
    // is asserted first because the loop indexes by colour, and at() throws on an index outside
    // the palette.
    if (c.mapping == Mapping::Exact) {
      // Each colour's index is its entry of the palette written.
      ASSERT_EQ(plan.indexOf.size(), c.colours.size()) << c.name;
      for (size_t i = 0; i < c.colours.size(); ++i)
        EXPECT_EQ(plan.form.palette.at(plan.indexOf[i]), c.colours[i]) << c.name;
    }
    // The notes are joined so that a case can look for its phrase in any of them, and so that a
    // case expecting none fails on whichever one appears.
    std::string notes;
    for (const std::string& n : plan.notes) notes += n + "; ";
    if (c.note.empty()) {
      EXPECT_EQ(notes, "") << c.name;
    } else {
      EXPECT_NE(notes.find(c.note), std::string::npos) << c.name << ": " << notes;
    }
  }
}

TEST(ExportPlan, ReductionRules) {
  // Half brightness: grey level 128 (ITU-R 601, rounded) is white.
  EXPECT_FALSE(gemgimp::IsInk({128, 128, 128}));
  // One level under the threshold, so together with 128 above it pins the exact boundary.
  EXPECT_TRUE(gemgimp::IsInk({127, 127, 127}));
  // The weights matter, not the plain mean: pure red and pure green both average 85, yet 0.299 *
  // 255 is about 76 and 0.587 * 255 about 150, on opposite sides of 128.
  EXPECT_TRUE(gemgimp::IsInk({255, 0, 0}));  // 76
  EXPECT_FALSE(gemgimp::IsInk({0, 255, 0})); // 150
  // Ties go to the lower index: (160, 160, 160) is 96 from light grey (7) and grey (8).
  EXPECT_EQ(gemgimp::NearestStandard({160, 160, 160}), 7);
  // Another tie: 64 is 3 * 64 = 192 away from both grey (8) and black (15), and the lower index
  // wins.
  EXPECT_EQ(gemgimp::NearestStandard({64, 64, 64}), 8);
  EXPECT_EQ(gemgimp::NearestStandard({0, 0, 0}), 15);
}

TEST(ExportPlan, RefusedParameters) {
  // An empty string means the parameters are accepted; otherwise the text names the refused value.
  EXPECT_EQ(gemgimp::CheckChoices(0, 0), "");
  // 4 is the highest form number, so this and the next line pin the upper limit.
  EXPECT_EQ(gemgimp::CheckChoices(4, 9), "");
  EXPECT_NE(gemgimp::CheckChoices(5, 0).find("the form is 5"), std::string::npos);
  EXPECT_NE(gemgimp::CheckChoices(-1, 8).find("the form is -1"), std::string::npos);
  // The form is valid here, so the message must come from the header length.
  EXPECT_NE(gemgimp::CheckChoices(0, 10).find("10 words: 8 or 9"), std::string::npos);
}

TEST(ExportPlan, PixelSizeAndResolution) {
  // Pixel sizes are in micrometres, 25400 to the inch: 25400 / 300 = 84.67 rounds to 85.
  EXPECT_EQ(gemgimp::PixelSizeFromDpi(300), 85);
  EXPECT_EQ(gemgimp::PixelSizeFromDpi(72), 353);
  EXPECT_EQ(gemgimp::PixelSizeFromDpi(0), 0);       // unknown: the writer's default
  EXPECT_EQ(gemgimp::PixelSizeFromDpi(0.1), 65535); // bigger than a header holds
  // 25400 / 1000000 rounds to 0, but 0 already stands for an unknown size, so the result is raised
  // to 1.
  EXPECT_EQ(gemgimp::PixelSizeFromDpi(1e6), 1);
  // The way back is not exact: 300 dpi became 85, and 25400 / 85 is 298.82.
  EXPECT_NEAR(gemgimp::DpiFromPixelSize(85), 298.8235, 1e-4);
  EXPECT_EQ(gemgimp::DpiFromPixelSize(0), 0.0);
}

TEST(ThumbScale, FitsAndAveragesBoxes) {
  struct {
    uint32_t w, h, size, tw, th;
  } fits[] = {{384, 152, 64, 64, 25},
              {152, 384, 64, 25, 64},
              {37, 34, 128, 37, 34},
              {20000, 30000, 256, 171, 256},
              {65535, 1, 128, 128, 1}};
  // The longer side becomes the limit and the other is rounded: 152 * 64 / 384 = 25.3 gives 25,
  // 20000 * 256 / 30000 = 170.7 gives 171. A picture that already fits is not enlarged, and a side
  // never drops to 0, as 65535 x 1 shows.
  for (const auto& f : fits) {
    const gemgimp::ThumbSize t = gemgimp::FitThumb(f.w, f.h, f.size);
    EXPECT_EQ(t.width, f.tw) << f.w << " x " << f.h;
    EXPECT_EQ(t.height, f.th) << f.w << " x " << f.h;
  }
  // 4 x 2 into 2 x 1: each result pixel the mean of a 2 x 2 box.
  const uint8_t rows[2][12] = {{0, 0, 0, 255, 255, 255, 10, 20, 30, 10, 20, 30},
                               {255, 255, 255, 0, 0, 0, 30, 40, 50, 30, 40, 50}};
  // The scaler is told both sizes up front and then takes the rows from top to bottom, one call
  // each.
  gemgimp::ThumbScaler scaler(4, 2, {2, 1});
  scaler.AddRow(rows[0]);
  scaler.AddRow(rows[1]);
  // The left box sums to 510 over four pixels, and 127.5 rounds up to 128. In the right box red is
  // (10 + 10 + 30 + 30) / 4 = 20.
  EXPECT_EQ(scaler.Pixels(), (std::vector<uint8_t>{128, 128, 128, 20, 30, 40}));
  // Rows that do not divide evenly still all land somewhere: 3 rows into 2.
  gemgimp::ThumbScaler odd(1, 3, {1, 2});
  const uint8_t a[3] = {0, 0, 0}, b[3] = {90, 90, 90}, c[3] = {200, 200, 200};
  odd.AddRow(a);
  odd.AddRow(b);
  odd.AddRow(c);
  // Rows 0 and 1 share the first result row, (0 + 90) / 2 = 45, and row 2 alone makes the second.
  // Each box is divided by its own number of rows; a fixed divisor would darken or brighten one of
  // them.
  EXPECT_EQ(odd.Pixels(), (std::vector<uint8_t>{45, 45, 45, 200, 200, 200}));
}

} // namespace
