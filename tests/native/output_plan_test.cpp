// gemimg's choice of what to write, as a table: for each input (format,
// rows, colours once counted) and options, the form, the row mapping and the
// record for the writer, or the refusal with the file it blames.
#include "gemimg/output_plan.h"

#include "plugin/file_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Builds input descriptions and option sets in memory, hands them to PlanOutput and compares the
// plan, or the ImageError it throws, with what was expected. The small builders nest, as in
// Dithered(Long(Img)), and feed one table from Cases(), which two tests walk: one for the outcome
// of each case, the other to check that MayReadTwice foresees each plan that asks for colours. The
// remaining tests pin what the table leaves out: palette order, pixel sizes and their range, the
// output format, the words of a reduction and the scaling to square pixels. No picture is read or
// written, so the expectations rest on the descriptions alone.
const Rgb White{255, 255, 255}, Black{0, 0, 0}, Red{255, 0, 0}, Pink{250, 10, 10};

// Leaves the colours uncounted, so a plan that depends on them asks for them instead of choosing a
// form. A dpi of 0 means the input gives no pixel size; both axes get the same value, and tests
// that need them to differ set dpiX and dpiY afterwards.
InputDescription Input(FileFormat format, PixelKind kind, uint32_t width = 10, uint32_t height = 5,
                       double dpi = 0) {
  InputDescription input;
  input.format = format;
  input.raster.width = width;
  input.raster.height = height;
  input.raster.kind = kind;
  input.raster.dpiX = input.raster.dpiY = dpi;
  // Only indexed input carries a palette of its own, here the 16 standard colours; for the other
  // kinds it stays empty.
  if (kind == PixelKind::Index8)
    input.raster.palette.assign(imgcodec::StandardPalette, imgcodec::StandardPalette + 16);
  return input;
}

// Stands for the second round of planning: the first plan of a colour input returns countColours,
// the caller counts, and PlanOutput is asked again with the result. The order of the colours
// matters, since the plug-in's 16-colour form keeps it in its palette.
InputDescription Counted(InputDescription input, std::vector<Rgb> colours) {
  input.coloursCounted = true;
  input.colours = std::move(colours);
  return input;
}

// A dpi of 0 means the option was not given, so the pixel size then comes from the input. The
// header length is left at the default of ConvertOptions; Long and Short set it.
ConvertOptions To(FileFormat to, ImgType type = ImgType::Auto, bool reduce = false, int dpi = 0) {
  ConvertOptions options;
  options.to = to;
  options.type = type;
  options.reduce = reduce;
  options.dpi = dpi;
  return options;
}

// Takes a finished option set and returns it with one flag added, so it wraps To, Long or Short
// alike.
ConvertOptions Dithered(ConvertOptions options) {
  options.dither = true;
  return options;
}

// --header 9: standard files through the plug-in, its own bytes.
ConvertOptions Long(FileFormat to, ImgType type = ImgType::Auto, bool reduce = false) {
  ConvertOptions options = To(to, type, reduce);
  options.headerWords = 9;
  return options;
}

// --header 8, the default of standard files: given (8) or not (0).
ConvertOptions Short(ImgType type = ImgType::Auto, bool reduce = false, int words = 0) {
  ConvertOptions options = To(FileFormat::Img, type, reduce);
  // 0 and 8 lead to the same standard files but are not the same request: an explicit 8 is refused
  // with a type such as Rgb24, while without the option that type is planned.
  options.headerWords = words;
  return options;
}

// The greys run from 0 to n - 1 in steps of one, so just the first, black, is a standard colour:
// 16 of them give the note with 15 of 16 colours. They are distinct up to n = 256; beyond that the
// byte wraps round to black again.
std::vector<Rgb> Greys(int n) {
  std::vector<Rgb> colours;
  for (int i = 0; i < n; ++i) colours.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
  return colours;
}

// n distinct colours (beyond 256 too).
std::vector<Rgb> Distinct(int n) {
  std::vector<Rgb> colours;
  // The low byte goes to red and the next to green, so number 256 becomes {0, 1, 7} and stays
  // apart from number 0, {0, 0, 7}. That makes Distinct(257) the smallest set too large for an
  // 8-plane palette.
  for (int i = 0; i < n; ++i) colours.push_back({uint8_t(i), uint8_t(i >> 8), 7});
  return colours;
}

// What a made plan must hold. The data type, bits and palette size are compared for IMG containers
// only, and the note needs to be just a part of the plan's text, so cases can quote the telling
// words.
struct Want {
  OutputForm form;
  FileFormat container;
  RowMapping mapping;
  int32_t dataType; // IMG outputs
  int32_t bitsPerPixel;
  size_t paletteSize;
  // A part of the only thing the plan has to say (a note, or the words of
  // its reduction), or "" for nothing.
  std::string note;
  uint16_t hostPlanes = 0; // forms of the codec's writer: its planes
};

// Leaves hostPlanes at 0, by which the table test expects WrittenByCodec to be false. For PNG and
// netpbm outputs the last arguments can be left out, as they are not compared there.
Want Plan(OutputForm form, FileFormat container, RowMapping mapping, int32_t dataType = 0,
          int32_t bitsPerPixel = 0, size_t paletteSize = 0, std::string note = "") {
  return Want{form, container, mapping, dataType, bitsPerPixel, paletteSize, std::move(note)};
}

// A form of the codec's writer: planes, and palette entries (2^planes, or 0
// for true colour).
Want Host(OutputForm form, RowMapping mapping, uint16_t planes, std::string note = "") {
  const size_t palette = planes <= 8 ? size_t{1} << planes : 0;
  // Only the two standard forms with 8 header words carry one of the plug-in's data types. The
  // XIMG forms have 0 here, and therefore 0 bits per pixel below, and the test compares these
  // zeros too.
  const int32_t dataType = form == OutputForm::ImgBlackWhite8Words  ? DataTypeBlackWhite
                           : form == OutputForm::ImgColour16_8Words ? DataTypeIndexed16
                                                                    : 0;
  const int32_t bits = dataType == DataTypeBlackWhite ? 1 : dataType ? 8 : 0;
  // The black-and-white form is the exception in its palette: the plan's target has none, while
  // the codec's form still has 2^1 = 2 entries. The test derives the second number from
  // hostPlanes, so only the first is stored here. With 4 planes both are 16, with 24 both are 0.
  Want want{form,           FileFormat::Img,
            mapping,        dataType,
            bits,           form == OutputForm::ImgBlackWhite8Words ? 0 : palette,
            std::move(note)};
  // A plane count other than 0 switches on the checks of the codec's form and of its pixel size.
  want.hostPlanes = planes;
  return want;
}

// Each case has one of three outcomes, told apart by its fields: want is set for a plan,
// countColours is above 0 for a request, error is not empty for a refusal. The three builders
// below fill the fields so that exactly one of these holds.
struct Case {
  const char* name;
  InputDescription input;
  ConvertOptions options;
  std::optional<Want> want; // the plan made,
  size_t countColours;      // or: it asks for the colours first,
  Side side;                // or: it refuses, blaming this file,
  std::string error;        // with this message
};

// Expects countColours to be 0 as well, so a plan that names a form and still asks for the colours
// fails.
Case Planned(const char* name, InputDescription input, ConvertOptions options, Want want) {
  return Case{name, std::move(input), options, std::move(want), 0, Side::Input, ""};
}
// The number is the exact countColours expected, which follows the form wanted: 256 for the
// automatic choice and --type ximg, 16 for --type 16, 4 for ximg2.
Case Asks(const char* name, InputDescription input, ConvertOptions options, size_t colours) {
  return Case{name, std::move(input), options, std::nullopt, colours, Side::Input, ""};
}
// The message is compared whole, unlike a note, so any change to the wording of a refusal must be
// made here too. The side tells whether the input or the output file is blamed.
Case Refused(const char* name, InputDescription input, ConvertOptions options, Side side,
             std::string error) {
  return Case{name, std::move(input), options, std::nullopt, 0, side, std::move(error)};
}

// Unknown serves two ends in the table: as the format of an input it marks the files taken for
// IMG, and as the target of To it means that no output format could be told.
const FileFormat Img = FileFormat::Img, Png = FileFormat::Png, Pnm = FileFormat::Pnm,
                 Unknown = FileFormat::Unknown;

// Builds the table anew on each call. Read the colour cases as a ladder: uncounted RGB input asks
// for 256 colours; once counted, black and white or standard colours get a standard form, and
// others the smallest XIMG that holds them. So 2 foreign colours take 1 plane, 16 greys 4, 17
// greys 8, and 257 colours go to true colour with 24. One-bit input skips the question, as its
// form is already settled.
std::vector<Case> Cases() {
  const std::string ownLayout = "layout, which other programs do not read as such";
  // Used as the full message of a refusal, so it has to match PlanOutput to the letter. Seventeen
  // greys with --type 16 are the smallest set that brings it up.
  const std::string tooMany =
      "has more than 16 colours: choose --reduce (to the standard 16 "
      "colours), --type ximg (its own colours) or --type 8bit, rgb or hicolor";
  const std::string chosen = ", which the standard forms would change";
  const std::vector<Rgb> pinkBlack = {Pink, Black};
  // The limit is the largest value of a 16-bit header word. The cases go one beyond it, 65,536,
  // once in width and once in height, with the other side at 1 so that only one can be the cause.
  const std::string tooLarge = "larger than 65,535 pixels a side, which GEM IMG cannot hold";
  const std::string noFormat = "cannot tell the output format (use --to img, png, pbm, ppm or pnm)";
  const FileFormat Pbm = FileFormat::Pbm, Ppm = FileFormat::Ppm;
  return {
      // From IMG.
      Planned("bw to png", Input(Unknown, PixelKind::Bits1), To(Png),
              Plan(OutputForm::Png, Png, RowMapping::Copy)),
      Planned("bw to pbm", Input(Unknown, PixelKind::Bits1), To(Pbm),
              Plan(OutputForm::Pbm, Pbm, RowMapping::Copy)),
      Planned("bw to pnm is pbm", Input(Unknown, PixelKind::Bits1), To(Pnm),
              Plan(OutputForm::Pbm, Pbm, RowMapping::Copy)),
      Planned("bw to ppm", Input(Unknown, PixelKind::Bits1), To(Ppm),
              Plan(OutputForm::Ppm, Ppm, RowMapping::Copy)),
      Planned("16 colours to pnm is ppm", Input(Unknown, PixelKind::Index8), To(Pnm),
              Plan(OutputForm::Ppm, Ppm, RowMapping::Copy)),
      Refused("16 colours to pbm", Input(Unknown, PixelKind::Index8), To(Pbm), Side::Output,
              "a colour image cannot be written as PBM (use .ppm, .pnm or .png)"),
      Refused("IMG to IMG", Input(Unknown, PixelKind::Bits1), To(Img), Side::Input,
              "is an IMG file (or not an image): it converts to png, pbm, ppm or pnm"),
      Refused("no output format", Input(Unknown, PixelKind::Bits1), To(Unknown), Side::Output,
              noFormat),
      Refused("PGM is not written", Input(Unknown, PixelKind::Bits1), To(FileFormat::Pgm),
              Side::Output, noFormat),
      // Towards IMG.
      Refused("png to png", Input(Png, PixelKind::Rgb24), To(Png), Side::Output,
              "a png file converts to IMG only (name the output .img, or give --to img)"),
      Planned("1-bit to black and white", Input(Pnm, PixelKind::Bits1), Long(Img),
              Plan(OutputForm::ImgBlackWhite, Img, RowMapping::Copy, DataTypeBlackWhite, 1)),
      Planned("grey to black and white", Input(Pnm, PixelKind::Gray8),
              Long(Img, ImgType::BlackWhite),
              Plan(OutputForm::ImgBlackWhite, Img, RowMapping::Threshold, DataTypeBlackWhite, 1, 0,
                   "reduced to black and white at half brightness")),
      Planned("grey to black and white, dithered", Input(Pnm, PixelKind::Gray8),
              Dithered(Long(Img, ImgType::BlackWhite)),
              Plan(OutputForm::ImgBlackWhite, Img, RowMapping::DitherBlackWhite, DataTypeBlackWhite,
                   1, 0, "reduced to black and white, dithered")),
      Planned("1-bit input needs no dithering", Input(Pnm, PixelKind::Bits1),
              Dithered(Long(Img, ImgType::BlackWhite)),
              Plan(OutputForm::ImgBlackWhite, Img, RowMapping::Copy, DataTypeBlackWhite, 1)),
      // By default the most widely read form that holds the picture exactly.
      Asks("colour input asks for its colours", Input(Png, PixelKind::Rgb24), To(Img), 256),
      Asks("--type 16 asks for 16", Input(Pnm, PixelKind::Gray8), To(Img, ImgType::Colour16), 16),
      Planned("black and white in colour", Counted(Input(Png, PixelKind::Rgb24), {White, Black}),
              Long(Img),
              Plan(OutputForm::ImgBlackWhite, Img, RowMapping::Threshold, DataTypeBlackWhite, 1)),
      Planned("standard colours", Counted(Input(Png, PixelKind::Rgb24), {White, Red, Black}),
              Long(Img),
              Plan(OutputForm::ImgColour16, Img, RowMapping::Palette, DataTypeIndexed16, 8, 3)),
      Planned("a colour off the palette", Counted(Input(Png, PixelKind::Rgb24), pinkBlack), To(Img),
              Host(OutputForm::ImgXimg, RowMapping::Rgb24, 1,
                   "XIMG with 1 plane and its own 2 colours" + chosen)),
      Planned("16 greys", Counted(Input(Pnm, PixelKind::Gray8), Greys(16)), To(Img),
              Host(OutputForm::ImgXimg, RowMapping::Rgb24, 4, "its own 16 colours")),
      Planned("17 greys", Counted(Input(Pnm, PixelKind::Gray8), Greys(17)), To(Img),
              Host(OutputForm::ImgXimg, RowMapping::Rgb24, 8, "XIMG with 8 planes")),
      Planned("256 colours", Counted(Input(Png, PixelKind::Rgb24), Greys(256)), To(Img),
              Host(OutputForm::ImgXimg, RowMapping::Rgb24, 8, "its own 256 colours")),
      Planned("more than 256", Counted(Input(Png, PixelKind::Rgb24), Distinct(257)), To(Img),
              Host(OutputForm::ImgXimg24, RowMapping::Rgb24, 24, "XIMG true colour (24 planes)")),
      // The plug-in's 16 colours, asked for.
      Planned("--type 16 off the palette", Counted(Input(Png, PixelKind::Rgb24), pinkBlack),
              Long(Img, ImgType::Colour16),
              Plan(OutputForm::ImgColour16, Img, RowMapping::Palette, DataTypeIndexed16, 8, 2,
                   "1 of 2 colours are not standard GEM colours; the plug-in writes")),
      Planned("--type 16 of 16 greys", Counted(Input(Pnm, PixelKind::Gray8), Greys(16)),
              Long(Img, ImgType::Colour16),
              Plan(OutputForm::ImgColour16, Img, RowMapping::Palette, DataTypeIndexed16, 8, 16,
                   "15 of 16 colours")),
      Refused("--type 16 of 17 colours", Counted(Input(Pnm, PixelKind::Gray8), Greys(17)),
              To(Img, ImgType::Colour16), Side::Input, tooMany),
      // The XIMG forms, asked for: no line about the choice where there is none.
      Asks("--type ximg asks for 256", Input(Pnm, PixelKind::Bits1), To(Img, ImgType::Ximg), 256),
      Asks("--type ximg2 asks for 4", Input(Png, PixelKind::Rgb24), To(Img, ImgType::Ximg2), 4),
      Planned("--type ximg of standard colours",
              Counted(Input(Png, PixelKind::Rgb24), {White, Red, Black}), To(Img, ImgType::Ximg),
              Host(OutputForm::ImgXimg, RowMapping::Rgb24, 2,
                   "XIMG with 2 planes and its own 3 colours")),
      Planned("--type ximg8 of 2 colours", Counted(Input(Pnm, PixelKind::Bits1), {White, Black}),
              To(Img, ImgType::Ximg8), Host(OutputForm::ImgXimg, RowMapping::Rgb24, 8)),
      Planned("--type ximg4 of 16", Counted(Input(Pnm, PixelKind::Gray8), Greys(16)),
              To(Img, ImgType::Ximg4), Host(OutputForm::ImgXimg, RowMapping::Rgb24, 4)),
      Refused("--type ximg4 of 17", Counted(Input(Pnm, PixelKind::Gray8), Greys(17)),
              To(Img, ImgType::Ximg4), Side::Input,
              "has more than 16 colours, more than XIMG with 4 planes holds: choose --type ximg "
              "(as many planes as its colours need) or ximg24"),
      Planned("--type ximg24", Input(Pnm, PixelKind::Bits1), To(Img, ImgType::Ximg24),
              Host(OutputForm::ImgXimg24, RowMapping::Rgb24, 24)),
      // Standard files with an 8-word header, from the codec's writer: the default.
      Planned("1-bit, 8 words by default", Input(Pnm, PixelKind::Bits1), Short(),
              Host(OutputForm::ImgBlackWhite8Words, RowMapping::InkBits, 1)),
      Planned("--header 8 of 1-bit", Input(Pnm, PixelKind::Bits1), Short(ImgType::Auto, false, 8),
              Host(OutputForm::ImgBlackWhite8Words, RowMapping::InkBits, 1)),
      Planned("--header 8 --type 16 of 1-bit", Input(Pnm, PixelKind::Bits1),
              Short(ImgType::Colour16, false, 8),
              Host(OutputForm::ImgColour16_8Words, RowMapping::NearestStandard, 4)),
      Planned("--type bw --dither of grey", Input(Pnm, PixelKind::Gray8),
              Dithered(Short(ImgType::BlackWhite)),
              Host(OutputForm::ImgBlackWhite8Words, RowMapping::DitherInkIndex, 1, "dithered")),
      Planned("--type bw --dither of 1-bit", Input(Pnm, PixelKind::Bits1),
              Dithered(Short(ImgType::BlackWhite)),
              Host(OutputForm::ImgBlackWhite8Words, RowMapping::InkBits, 1)),
      Planned("--header 8 of black and white",
              Counted(Input(Png, PixelKind::Rgb24), {Black, White}), Short(),
              Host(OutputForm::ImgBlackWhite8Words, RowMapping::InkIndex, 1)),
      Planned("--header 8 of standard colours", Counted(Input(Png, PixelKind::Rgb24), {Red, White}),
              Short(), Host(OutputForm::ImgColour16_8Words, RowMapping::NearestStandard, 4)),
      Planned("--header 8 --type 16 off the palette",
              Counted(Input(Png, PixelKind::Rgb24), pinkBlack), Short(ImgType::Colour16),
              Host(OutputForm::ImgColour16_8Words, RowMapping::NearestStandard, 4,
                   "gemimg writes each as the nearest")),
      Planned("--header 8 --reduce", Input(Png, PixelKind::Rgb24), Short(ImgType::Auto, true),
              Host(OutputForm::ImgColour16_8Words, RowMapping::NearestStandard, 4,
                   "reduced to the standard 16 colours, each pixel to its nearest")),
      Planned("--header 8 --reduce --dither", Input(Png, PixelKind::Rgb24),
              Dithered(Short(ImgType::Auto, true)),
              Host(OutputForm::ImgColour16_8Words, RowMapping::DitherStandard, 4, "dithered")),
      Planned("--header 8 --type bw of grey", Input(Pnm, PixelKind::Gray8),
              Short(ImgType::BlackWhite),
              Host(OutputForm::ImgBlackWhite8Words, RowMapping::InkIndex, 1, "at half brightness")),
      Planned("--header 8 leaves XIMG alone", Counted(Input(Png, PixelKind::Rgb24), pinkBlack),
              Short(), Host(OutputForm::ImgXimg, RowMapping::Rgb24, 1, "XIMG with 1 plane")),
      Refused("--header 8 of the plug-in's own layouts", Input(Png, PixelKind::Rgb24),
              Short(ImgType::Rgb24, false, 8), Side::Output,
              "--header goes with standard files only (--type bw or 16, or none)"),
      Refused("--header 9 of XIMG", Input(Png, PixelKind::Rgb24), Long(Img, ImgType::Ximg24),
              Side::Output, "--header goes with standard files only (--type bw or 16, or none)"),
      Planned("--reduce", Input(Png, PixelKind::Rgb24), Long(Img, ImgType::Auto, true),
              Plan(OutputForm::ImgColour16, Img, RowMapping::NearestStandard, DataTypeIndexed16, 8,
                   16, "reduced to the standard 16 colours, each pixel to its nearest")),
      Planned("--reduce --dither", Input(Png, PixelKind::Rgb24),
              Dithered(Long(Img, ImgType::Colour16, true)),
              Plan(OutputForm::ImgColour16, Img, RowMapping::DitherStandard, DataTypeIndexed16, 8,
                   16, "reduced to the standard 16 colours, dithered")),
      Planned("1-bit as 16 colours", Input(Pnm, PixelKind::Bits1), Long(Img, ImgType::Colour16),
              Plan(OutputForm::ImgColour16, Img, RowMapping::Palette, DataTypeIndexed16, 8, 2)),
      Planned("--reduce of 1-bit input gives 16 colours", Input(Pnm, PixelKind::Bits1),
              Long(Img, ImgType::Auto, true),
              Plan(OutputForm::ImgColour16, Img, RowMapping::NearestStandard, DataTypeIndexed16, 8,
                   16, "reduced to the standard 16 colours")),
      Refused("--reduce with --type rgb", Input(Png, PixelKind::Rgb24),
              To(Img, ImgType::Rgb24, true), Side::Input, "--reduce goes with 16 colours only"),
      Planned("8bit", Input(Pnm, PixelKind::Gray8), To(Img, ImgType::EightBit),
              Plan(OutputForm::ImgEightBit, Img, RowMapping::Grey, DataType8Bit, 8, 0,
                   "8-bit " + ownLayout)),
      Planned("rgb", Input(Png, PixelKind::Rgb24), To(Img, ImgType::Rgb24),
              Plan(OutputForm::ImgRgb, Img, RowMapping::Rgb24, DataTypeRgb24, 24, 0,
                   "true-colour " + ownLayout)),
      Planned("hicolor", Input(Png, PixelKind::Bits1), To(Img, ImgType::HiColor),
              Plan(OutputForm::ImgHiColor, Img, RowMapping::HiColor, DataTypeHiColor, 16, 0,
                   "high-colour " + ownLayout)),
      Refused("65,536 wide", Input(Png, PixelKind::Bits1, 65536, 1), To(Img), Side::Input,
              tooLarge),
      Refused("65,536 high", Input(Pnm, PixelKind::Bits1, 1, 65536), To(Img), Side::Input,
              tooLarge),
      Refused("PAM", Input(FileFormat::Pam, PixelKind::Rgb24), To(Img), Side::Input,
              "PAM is not supported; use pamtopnm"),
  };
}

// Walks the table and lets the fields of each case decide how far the checks go. A refusal arrives
// as an exception, so the try block surrounds both the planning and the comparison.
TEST(OutputPlanTest, EachCaseGetsItsPlanOrItsRefusal) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    try {
      const OutputPlan plan = PlanOutput(c.input, c.options);
      // Reached only when PlanOutput returned, so a case that expects a refusal fails here and
      // shows the message that did not come.
      EXPECT_TRUE(c.error.empty()) << "planned instead of: " << c.error;
      EXPECT_EQ(plan.countColours, c.countColours);
      // Requests for colours end here: such a plan is only a question, and its other fields are
      // not looked at.
      if (!c.want) continue;
      const Want& want = *c.want;
      EXPECT_EQ(plan.form, want.form);
      EXPECT_EQ(plan.container, want.container);
      EXPECT_EQ(plan.mapping, want.mapping);
      // Checks the writer in both directions: codec forms must be claimed by WrittenByCodec, and
      // the plug-in's forms, PNG and netpbm must not.
      EXPECT_EQ(WrittenByCodec(plan.form), want.hostPlanes != 0);
      if (want.hostPlanes) {
        EXPECT_EQ(plan.codecForm.planes, want.hostPlanes);
        // Up to 8 planes the codec's palette is always full, 2^planes entries, however few colours
        // the picture has: --type ximg8 of 2 colours still expects 256.
        EXPECT_EQ(plan.codecForm.palette.size(),
                  want.hostPlanes <= 8 ? size_t{1} << want.hostPlanes : 0);
        EXPECT_NE(plan.pixelWidth, 0);
      }
      // An IMG output is described by the plan's target record, the others by its raster, which
      // here must keep the size and pixel kind of the input.
      if (want.container == FileFormat::Img) {
        EXPECT_EQ(plan.target.dataType, want.dataType);
        EXPECT_EQ(plan.target.bitsPerPixel, want.bitsPerPixel);
        EXPECT_EQ(plan.target.palette.size(), want.paletteSize);
        EXPECT_EQ(plan.target.width, c.input.raster.width);
        EXPECT_EQ(plan.target.height, c.input.raster.height);
      } else {
        EXPECT_EQ(plan.raster.width, c.input.raster.width);
        EXPECT_EQ(plan.raster.kind, c.input.raster.kind);
      }
      // A plan keeps its reduction apart from its notes, since ReductionNote later adds the number
      // of pixels changed. Both are joined in a copy here, so that one expected text covers either
      // and a second remark is noticed.
      std::vector<std::string> said = plan.notes;
      if (!plan.reduction.empty()) said.push_back(plan.reduction);
      if (want.note.empty()) {
        // The message is evaluated only when the check fails, which means the list has an element,
        // so front() is never called on an empty one.
        EXPECT_TRUE(said.empty()) << said.front();
      } else {
        // Must be an ASSERT, because the next line indexes the list. A failure here leaves the
        // test function, so the cases after it do not run.
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(want.note), std::string::npos) << said[0];
      }
    } catch (const ImageError& e) {
      // Also catches the opposite mistake: a case that expects a plan has an empty error, so the
      // text of an unexpected refusal shows up as the difference.
      EXPECT_EQ(e.what(), c.error);
      EXPECT_EQ(e.side, c.side);
    }
  }
}

TEST(OutputPlanTest, ThePaletteIsTheColoursInTheirOrder) {
  // The palette handed to the plug-in's writer (--header 9).
  const OutputPlan plan =
      PlanOutput(Counted(Input(Png, PixelKind::Rgb24), {Red, White}), Long(Img));
  EXPECT_EQ(plan.target.palette, (std::vector<Rgb>{Red, White}));
  // One-bit input gets its two colours, white first, without having been counted.
  const OutputPlan mono = PlanOutput(Input(Pnm, PixelKind::Bits1), Long(Img, ImgType::Colour16));
  EXPECT_EQ(mono.target.palette, (std::vector<Rgb>{White, Black}));
}

// The record holds dpi times 10,000: 300 dpi gives 3,000,000, and 299.7 gives 2,997,000, which
// shows that fractions are kept. The last row has both sources, and the option's 150 wins over the
// input's 300.
TEST(OutputPlanTest, ThePixelSizeComesFromTheOptionThenTheInputThen72Dpi) {
  struct {
    double inputDpi;
    int option;
    int32_t resolution; // pixels per 10,000 inches
  } cases[] = {{0, 0, 720000}, {300, 0, 3000000}, {299.7, 0, 2997000}, {300, 150, 1500000}};
  for (const auto& c : cases) {
    const OutputPlan plan = PlanOutput(Input(Png, PixelKind::Bits1, 10, 5, c.inputDpi),
                                       To(Img, ImgType::Auto, false, c.option));
    EXPECT_EQ(plan.target.xResolution, c.resolution) << c.inputDpi << " dpi, --dpi " << c.option;
    EXPECT_EQ(plan.target.yResolution, c.resolution);
  }
  // In the other direction, from IMG to PNG, the option replaces the file's 85 dpi on both axes of
  // the raster.
  const OutputPlan out =
      PlanOutput(Input(Unknown, PixelKind::Bits1, 10, 5, 85), To(Png, ImgType::Auto, false, 200));
  EXPECT_EQ(out.raster.dpiX, 200);
  EXPECT_EQ(out.raster.dpiY, 200);
}

TEST(OutputPlanTest, TheHostsFormsGetThePixelSizeThePlugInWouldWrite) {
  // 72 dpi when nothing says otherwise (353 micrometres), as for the
  // plug-in's files; a resolution beyond the word comes into its range.
  struct {
    double inputDpi;
    int option;
    uint16_t micrometres;
  } cases[] = {{0, 0, 353}, {300, 0, 85}, {300, 150, 169}, {0.001, 0, 25400}, {25400, 0, 1}};
  // The size is 25,400 divided by the dpi, rounded: 72 gives 352.8, so 353, and 300 gives 84.7, so
  // 85. At 0.001 dpi it would be 25,400,000, too much for 16 bits, so the resolution is raised to
  // 1 dpi and 25,400 is written. Ximg24 is used because it is a codec form that needs no count of
  // colours.
  for (const auto& c : cases) {
    const OutputPlan plan = PlanOutput(Input(Png, PixelKind::Bits1, 10, 5, c.inputDpi),
                                       To(Img, ImgType::Ximg24, false, c.option));
    EXPECT_EQ(plan.pixelWidth, c.micrometres) << c.inputDpi << " dpi, --dpi " << c.option;
    EXPECT_EQ(plan.pixelHeight, c.micrometres);
  }
}

TEST(OutputPlanTest, AnXimgPaletteIsTheWritersChoiceOfOrder) {
  // Lightest first; the fixed-plane forms pad it with black.
  const OutputPlan plan =
      PlanOutput(Counted(Input(Png, PixelKind::Rgb24), {Black, Pink, White}), To(Img));
  EXPECT_EQ(plan.target.palette, (std::vector<Rgb>{White, Pink, Black, Black}));
  // Guards the index on the next line, as the check of 256 does for the entries read after it.
  ASSERT_EQ(plan.codecForm.palette.size(), 4u);
  EXPECT_EQ(plan.codecForm.palette[1], (imgcodec::Colour{250, 10, 10}));
  const OutputPlan eight = PlanOutput(Counted(Input(Png, PixelKind::Rgb24), {Black, Pink, White}),
                                      To(Img, ImgType::Ximg8));
  ASSERT_EQ(eight.codecForm.palette.size(), 256u);
  EXPECT_EQ(eight.codecForm.palette[0], (imgcodec::Colour{255, 255, 255}));
  EXPECT_EQ(eight.codecForm.palette[255], (imgcodec::Colour{0, 0, 0}));
}

// A resolution fits when 25,400 divided by it rounds to a whole number from 1 to 65,535. One that
// does not is moved to the end of the range 1 to 25,400 dpi, not to the nearest size that fits:
// 50,800 dpi gives 0.5, rounds to 1 and stays, while 50,801 rounds to 0 and drops to 25,400. The
// huge second row also must not overflow the 32-bit field.
TEST(OutputPlanTest, PixelSizesAnImgHeaderCannotHoldComeIntoTheRangeOfDpi) {
  struct {
    double inputDpi;
    int32_t resolution; // written, pixels per 10,000 inches
    bool noted;
  } cases[] = {
      {76200, 254000000, true},      // 3,000,000 pixels a metre: 0 micrometres
      {54545454.5, 254000000, true}, // 2^31 - 1 pixels a metre
      {50800, 508000000, false},     // rounds to 1 micrometre
      {50801, 254000000, true},      // rounds to 0
      {0.0254, 10000, true},         // 1 pixel a metre: 1,000,000 micrometres
      {0.4, 4000, false},            // 63,500 micrometres
      {0.38, 10000, true},           // 66,842
  };
  for (const auto& c : cases) {
    const OutputPlan plan = PlanOutput(Input(Png, PixelKind::Bits1, 10, 5, c.inputDpi), To(Img));
    EXPECT_EQ(plan.target.xResolution, c.resolution) << c.inputDpi << " dpi";
    EXPECT_EQ(plan.target.yResolution, c.resolution) << c.inputDpi << " dpi";
    // One-bit input with default options brings no other remark, so the count is that of the
    // pixel-size note alone. Both axes are out of range here, yet only one note is expected.
    EXPECT_EQ(plan.notes.size(), c.noted ? 1u : 0u) << c.inputDpi << " dpi";
  }
  // Each axis is judged on its own: 300 dpi stays as it is, 76,200 becomes 25,400, and the single
  // note gives both axes before and after.
  InputDescription oneAxis = Input(Png, PixelKind::Bits1);
  oneAxis.raster.dpiX = 300;
  oneAxis.raster.dpiY = 76200;
  const OutputPlan plan = PlanOutput(oneAxis, To(Img));
  EXPECT_EQ(plan.target.xResolution, 3000000);
  EXPECT_EQ(plan.target.yResolution, 254000000);
  ASSERT_EQ(plan.notes.size(), 1u);
  EXPECT_EQ(plan.notes[0], "its pixel size of 300 x 76200 dpi does not fit GEM IMG (1 to 65,535 "
                           "micrometres): written as 300 x 25400 dpi, as --dpi would be");
}

// A stream is copied to a file when the plan may read it twice: the
// question asked before its header is read must say yes to every plan that
// then asks for the colours.
TEST(OutputPlanTest, MayReadTwiceBeforeEveryPlanThatCountsColours) {
  const std::vector<uint8_t> pngHead = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Gives the first bytes a stream of this input would start with. The netpbm magic already tells
  // bits, grey and colour apart, whereas the PNG signature is the same for every kind of picture,
  // so for PNG the answer must allow for each of them.
  auto headOf = [&](const InputDescription& input) -> std::vector<uint8_t> {
    if (input.format == Png) return pngHead;
    switch (input.raster.kind) {
    case PixelKind::Bits1: return {'P', '4', '\n'};
    case PixelKind::Gray8: return {'P', '5', '\n'};
    default: return {'P', '6', '\n'};
    }
  };
  for (const Case& c : Cases()) {
    // IMG inputs, which have the format Unknown in the table, and the PAM case are left out, as
    // headOf has no opening bytes for them.
    if (c.input.format != Png && c.input.format != Pnm) continue;
    if (c.input.format == Png && c.input.raster.kind == PixelKind::Bits1 &&
        c.options.type == ImgType::Auto) {
      // A 1-bit PNG is told from its rows only (a transparent one reads as grey).
      EXPECT_TRUE(MayReadTwice(Png, pngHead, c.options)) << c.name;
    }
    // Clearing the flag takes a counted case back to its first round, so the plans of the ladder
    // ask for their colours again. The colours themselves may stay, as the flag says they have not
    // been counted.
    InputDescription uncounted = c.input;
    uncounted.coloursCounted = false;
    try {
      // The check runs one way only: a request for colours demands a yes, but a yes without a
      // request is allowed, since it costs no more than a needless copy. A refused case throws and
      // is passed over, as it has nothing to read twice.
      if (PlanOutput(uncounted, c.options).countColours) {
        EXPECT_TRUE(MayReadTwice(c.input.format, headOf(c.input), c.options)) << c.name;
      }
    } catch (const ImageError&) {
    }
  }
  // These answers must be no, or streams would be copied without need: a PBM, --reduce and the
  // true-colour layout settle the form without a count. The last line is the counterpart, where 16
  // colours from a P6 stream do need one.
  EXPECT_FALSE(MayReadTwice(Pnm, {'P', '1', '\n'}, To(Img))) << "a PBM has two colours";
  EXPECT_FALSE(MayReadTwice(Png, pngHead, To(Img, ImgType::Auto, true))) << "--reduce";
  EXPECT_FALSE(MayReadTwice(Png, pngHead, To(Img, ImgType::Rgb24)));
  EXPECT_TRUE(MayReadTwice(Pnm, {'P', '6', '\n'}, To(Img, ImgType::Colour16)));
}

TEST(OutputPlanTest, TheOutputFormatIsTheOptionElseTheExtension) {
  ConvertOptions none;
  EXPECT_EQ(OutputFormat("a.PNG", none), FileFormat::Png);
  // The dot belongs to the folder, not to the file name, so there is no extension to go by. The
  // line above shows that the case of an extension does not matter.
  EXPECT_EQ(OutputFormat("dir.img/a", none), FileFormat::Unknown);
  EXPECT_EQ(OutputFormat("a.pam", none), FileFormat::Unknown) << "PAM is never written";
  EXPECT_EQ(OutputFormat("-", none), FileFormat::Pnm) << "netpbm's habit for a pipe";
  EXPECT_EQ(OutputFormat("-", To(FileFormat::Ppm)), FileFormat::Ppm);
  // An explicit --to wins over an extension that says otherwise, as it does over the default for a
  // pipe above.
  EXPECT_EQ(OutputFormat("a.png", To(Img)), Img);
}

} // namespace

namespace {

// The arguments after the plan are the pixels changed and the pixels in all. A plan without a
// reduction gives an empty text whatever the count, and so does a reduction that changed nothing.
TEST(OutputPlanTest, AReductionSaysHowManyPixelsItChanged) {
  const OutputPlan threshold =
      PlanOutput(Input(Pnm, PixelKind::Gray8), To(Img, ImgType::BlackWhite));
  EXPECT_EQ(ReductionNote(threshold, 0, 50), "") << "nothing changed, nothing said";
  EXPECT_EQ(ReductionNote(threshold, 3, 50),
            "reduced to black and white at half brightness (3 of 50 pixels changed)");
  EXPECT_EQ(ReductionNote(PlanOutput(Input(Pnm, PixelKind::Bits1), To(Img)), 3, 50), "")
      << "a copy reduces nothing";
  const OutputPlan foreign = PlanOutput(Counted(Input(Png, PixelKind::Rgb24), {Pink, Black}),
                                        Long(Img, ImgType::Colour16));
  // A total of one takes the singular, 1 of 1 pixel, where the text above has 3 of 50 pixels.
  EXPECT_EQ(ReductionNote(foreign, 1, 1),
            "1 of 2 colours are not standard GEM colours; the plug-in writes each as the nearest "
            "one (1 of 1 pixel changed)");
}

// The axis with the lower dpi grows by the ratio of the two, and the result is rounded: 152 rows x
// 150.2959 / 68.2796 = 334.6, so 335. With 300 and 299 dpi, 10 rows become 10.03 and stay 10, so
// there is no note, though both axes now say 300. Without a pixel size nothing is scaled, and the
// note says why.
TEST(OutputPlanTest, SquarePixelsGrowTheAxisOfTheLargerPixels) {
  struct {
    const char* name;
    uint32_t width, height;
    double dpiX, dpiY;
    uint32_t wantWidth, wantHeight;
    double wantDpi;
    std::string note;
  } cases[] = {
      {"tall pixels: more rows", 384, 152, 150.2959, 68.2796, 384, 335, 150.2959,
       "pixels made square: 384 x 152 scaled to 384 x 335"},
      {"wide pixels: more columns", 100, 10, 50, 100, 200, 10, 100,
       "pixels made square: 100 x 10 scaled to 200 x 10"},
      {"square already", 10, 10, 300, 300, 10, 10, 300, ""},
      {"nearly square: rounding never shrinks", 10, 10, 300, 299, 10, 10, 300, ""},
      {"no pixel size", 10, 10, 0, 0, 10, 10, 0, "the file gives no pixel size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputDescription input = Input(Unknown, PixelKind::Bits1, c.width, c.height);
    input.raster.dpiX = c.dpiX;
    input.raster.dpiY = c.dpiY;
    for (FileFormat to : {Png, FileFormat::Pbm, Pnm}) {
      ConvertOptions options = To(to);
      options.square = true;
      const OutputPlan plan = PlanOutput(input, options);
      EXPECT_EQ(plan.raster.width, c.wantWidth);
      EXPECT_EQ(plan.raster.height, c.wantHeight);
      // An exact comparison of doubles works because the larger dpi is taken over unchanged for
      // both axes, not worked out again from the new size.
      EXPECT_EQ(plan.raster.dpiX, c.wantDpi);
      EXPECT_EQ(plan.raster.dpiY, c.wantDpi);
      if (c.note.empty()) {
        EXPECT_TRUE(plan.notes.empty()) << plan.notes.front();
      } else {
        ASSERT_EQ(plan.notes.size(), 1u);
        EXPECT_NE(plan.notes[0].find(c.note), std::string::npos) << plan.notes[0];
      }
    }
  }
  // The rows would grow 25,400 times: 65,535 x 25,400 = 1,664,589,000, far over the limit of
  // 1,000,000 a side. The input is blamed, and the message shows the full product.
  InputDescription huge = Input(Unknown, PixelKind::Bits1, 65535, 65535);
  huge.raster.dpiX = 25400;
  huge.raster.dpiY = 1;
  ConvertOptions options = To(Png);
  options.square = true;
  try {
    PlanOutput(huge, options);
    // Runs only if no exception came, so a missing refusal does not pass unnoticed.
    ADD_FAILURE() << "squared beyond the limit";
  } catch (const ImageError& e) {
    EXPECT_EQ(e.side, Side::Input);
    EXPECT_EQ(std::string(e.what()), "--square would make it 65535 x 1664589000 pixels, more than "
                                     "1,000,000 a side");
  }
}

} // namespace
