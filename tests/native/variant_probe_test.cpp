// The variant reader's header parsing: every kind of header, the refusals
// in words, the palettes a header gives or implies, and the layouts it
// leaves to choose from.
#include "variant_support.h"

#include <algorithm>
#include <memory>

namespace {

using namespace vtest;
using imgvariant::Colour;
using imgvariant::HeaderKind;
using imgvariant::Layout;
using imgvariant::PaletteSource;

// Passing true says the file holds the whole declared header, even when fewer bytes are handed
// over. Given false, the parser takes the bytes as all there is and refuses a header longer than
// they are.
imgvariant::HeaderResult Parse(const Bytes& header) {
  return imgvariant::ParseHeader(header.data(), header.size(), true);
}

// The cases depend on the order of the checks as well as their results. A 10-word TIMG header
// lacks the layout words, so its refusal names the default 5-5-5 bits, which make 15 planes and
// not the 24 declared.
TEST(VariantProbe, RefusalsSayWhy) {
  const struct {
    const char* what;
    Bytes header;
    // Even true does not excuse a block shorter than the eight fixed words: the 12-byte case sets
    // it and is still refused.
    bool complete;
    // Compared in full, so a change of wording in the parser has to be made here too.
    std::string refusal;
  } cases[] = {
      {"3 bytes", {0, 1, 0}, false, "not an IMG file: it is 3 bytes long, shorter than any header"},
      {"short header length", Words({1, 3, 1, 2, 85, 85, 8, 1}), true,
       "not an IMG file: the header length is 3 words"},
      {"a signature, not a version", Words({0x4D5A, 8, 1, 2, 85, 85, 8, 1}), true,
       "not an IMG file: the version word is 19802"},
      {"a header cut short", Words({1, 59, 4, 2, 85, 85, 8, 1}), false,
       "not an IMG file: the file ends inside its 59-word header"},
      {"12 bytes", Bytes(Words({1, 8, 1, 2, 85, 85})), true,
       "not an IMG file: the file ends inside its 8-word header"},
      {"no planes", Words({1, 8, 0, 2, 85, 85, 8, 1}), true,
       "not an IMG file: the planes word is 0"},
      {"too many planes", Words({1, 8, 40, 2, 85, 85, 8, 1}), true,
       "not an IMG file: the planes word is 40"},
      {"XIMG 12 planes", Ximg(12, 2, 8, 1), true, "XIMG with 12 planes is not supported"},
      {"plain 20 planes", Words({1, 8, 20, 2, 85, 85, 8, 1}), true,
       "IMG with 20 planes is not supported"},
      {"TIMG planes and bits disagree",
       Words({3, 14, 15, 1, 85, 85, 8, 1, 0x5449, 0x4D47, 3, 5, 6, 5}), true,
       "TIMG with 15 planes for 5-6-5 bits is not supported"},
      {"TIMG of two components", Words({3, 14, 10, 1, 85, 85, 8, 1, 0x5449, 0x4D47, 2, 5, 5, 0}),
       true, "TIMG with 2 components of 5-5-0 bits is not supported"},
      {"TIMG 24 planes, no layout words", Words({3, 10, 24, 1, 85, 85, 8, 1, 0x5449, 0x4D47}), true,
       "TIMG with 24 planes for 5-5-5 bits is not supported"},
      {"TIMG with a huge pattern length",
       Words({3, 14, 15, 9000, 85, 85, 8, 1, 0x5449, 0x4D47, 3, 5, 5, 5}), true,
       "TIMG with a pattern length of 9000 is not supported"},
  };
  for (const auto& c : cases) {
    const imgvariant::HeaderResult r =
        imgvariant::ParseHeader(c.header.data(), c.header.size(), c.complete);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.refusal, c.refusal) << c.what;
  }
}

TEST(VariantProbe, HeaderKindsAndTheirLayouts) {
  const struct {
    const char* what;
    Bytes header;
    HeaderKind kind;
    Layout layout;
    PaletteSource palette;
    // How many readings with different bytes the header leaves open. One plane at width 20 takes 3
    // bytes a line, or 4 when padded to 16 pixels, hence 2; at width 16 both come to 2 bytes,
    // hence 1. The plug-in's files have 2 even at width 16, because there the layouts differ and
    // not the padding.
    uint32_t candidates;
  } cases[] = {
      {"plain 1 plane", Words({1, 8, 1, 2, 85, 85, 16, 1}), HeaderKind::Plain, Layout::Planar,
       PaletteSource::Default, 1},
      {"plain 1 plane, width 20", Words({1, 8, 1, 2, 85, 85, 20, 1}), HeaderKind::Plain,
       Layout::Planar, PaletteSource::Default, 2},
      {"9 words, 16 colours", Words({1, 9, 4, 2, 85, 85, 16, 1, 0}), HeaderKind::NineWords,
       Layout::Planar, PaletteSource::Default, 1},
      {"the plug-in's 8-bit", Words({1, 9, 8, 1, 85, 85, 16, 1, 1}), HeaderKind::NineWords,
       Layout::PluginGrey8, PaletteSource::GreyLevels, 2},
      {"8 planes, 9 words, model 0", Words({1, 9, 8, 1, 85, 85, 16, 1, 0}), HeaderKind::NineWords,
       Layout::Planar, PaletteSource::Default, 1},
      {"the plug-in's true colour", Words({1, 9, 1, 3, 85, 85, 16, 1, 3}), HeaderKind::NineWords,
       Layout::PluginRgb, PaletteSource::None, 2},
      {"9 words, model 3, pattern 2", Words({1, 9, 1, 2, 85, 85, 16, 1, 3}), HeaderKind::NineWords,
       Layout::Bgr24InUnits, PaletteSource::None, 1},
      {"XIMG without palette", Ximg(8, 1, 16, 1), HeaderKind::Ximg, Layout::Planar,
       PaletteSource::Default, 1},
      {"XIMG 24 planes, width 20", Ximg(24, 3, 20, 1), HeaderKind::Ximg, Layout::Chunky24,
       PaletteSource::None, 3},
      {"XIMG 24 planes, width 16", Ximg(24, 3, 16, 1), HeaderKind::Ximg, Layout::Chunky24,
       PaletteSource::None, 1},
      {"XIMG 16 planes", Ximg(16, 2, 12, 1), HeaderKind::Ximg, Layout::Chunky565,
       PaletteSource::None, 2},
      {"XIMG 32 planes", Ximg(32, 4, 13, 1), HeaderKind::Ximg, Layout::Chunky32,
       PaletteSource::None, 2},
      {"plain 15 planes", Words({1, 8, 15, 1, 85, 85, 16, 1}), HeaderKind::Plain,
       Layout::PlanarDirect, PaletteSource::None, 1},
      {"TIMG", Words({3, 14, 15, 1, 278, 278, 480, 400, 0x5449, 0x4D47, 3, 5, 5, 5}),
       HeaderKind::Timg, Layout::PlanarDirect, PaletteSource::None, 1},
      {"TIMG 5-6-5", Words({3, 14, 16, 1, 278, 278, 16, 1, 0x5449, 0x4D47, 3, 5, 6, 5}),
       HeaderKind::Timg, Layout::PlanarDirect, PaletteSource::None, 1},
      {"STTT", Words({1, 13, 1, 2, 85, 85, 16, 1, 0x5354, 0x5454, 2, 0x0777, 0x0000}),
       HeaderKind::Sttt, Layout::Planar, PaletteSource::File, 1},
      {"0x0080 and 16 ST words",
       Concat({Words({1, 25, 2, 2, 85, 85, 16, 1, 0x0080}), Bytes(32, 0x07)}),
       HeaderKind::StPalette, Layout::Planar, PaletteSource::File, 1},
      {"0x0080 and 4 ST words, 2 planes",
       Words({1, 13, 2, 2, 85, 85, 16, 1, 0x0080, 0x0777, 0x0700, 0x0070, 0}),
       HeaderKind::StPalette, Layout::Planar, PaletteSource::File, 1},
      {"an extension of its own", Words({1, 12, 1, 2, 85, 85, 16, 1, 0x1234, 5, 6, 7}),
       HeaderKind::Unknown, Layout::Planar, PaletteSource::Default, 1},
  };
  for (const auto& c : cases) {
    const imgvariant::HeaderResult r = Parse(c.header);
    // A refused header has no description worth comparing, so the test stops here instead of going
    // on to the fields.
    ASSERT_TRUE(r.ok) << c.what << ": " << r.refusal;
    EXPECT_EQ(r.description.header, c.kind) << c.what;
    EXPECT_EQ(r.description.layout, c.layout) << c.what;
    EXPECT_EQ(r.description.paletteSource, c.palette) << c.what;
    EXPECT_EQ(imgvariant::Candidates(r.description).size(), c.candidates) << c.what;
    // The image starts right after the declared header length, not after the words the parser
    // understood: the unknown extension of 12 words puts it at byte 24.
    EXPECT_EQ(r.description.dataOffset, 2u * r.description.headerWords) << c.what;
  }
}

// Odd versions are accepted and kept, and a pixel size of 0 stays 0 instead of being replaced by a
// default. The zero size adds no note of its own, since version 1 ends with none and the other
// versions with one.
TEST(VariantProbe, VersionWordsAndPixelSizesAreReadAsTheyStand) {
  for (uint16_t version : {0, 1, 2, 3, 255}) {
    const imgvariant::HeaderResult r = Parse(Words({version, 8, 1, 2, 0, 0, 16, 1}));
    ASSERT_TRUE(r.ok) << version;
    EXPECT_EQ(r.description.version, version);
    EXPECT_EQ(r.description.pixelWidth, 0u);
    EXPECT_EQ(r.description.notes.size(), version == 1 ? 0u : 1u) << version;
  }
}

TEST(VariantProbe, PalettesFromTheHeader) {
  // XIMG: components 0-1000, rounded; above 1000 taken as 1000.
  {
    const auto r = Parse(Ximg(1, 1, 8, 1, {1000, 500, 0, 2, 1020, 998}));
    ASSERT_TRUE(r.ok);
    // Components scale by 255/1000 and round to the nearest: 500 gives 127.5, so 128; 2 gives
    // 0.51, so 1; 998 gives 254.49, so 254. The 1020 is held at 1000 and gives 255.
    EXPECT_EQ(r.description.palette, (std::vector<Colour>{{255, 128, 0}, {1, 255, 254}}));
    EXPECT_EQ(r.description.fileColours, 2u);
    EXPECT_EQ(r.description.notes.size(), 1u);
  }
  // CMY components are the complements.
  {
    Bytes h = Ximg(1, 1, 8, 1, {1000, 0, 0, 0, 0, 0});
    // Words are stored high byte first, so byte 21 is the low half of the eleventh word, the XIMG
    // colour model. The value 1 selects CMY, and the components 1000, 0, 0 come out as 0, 255,
    // 255.
    h[21] = 1;
    const auto r = Parse(h);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.description.palette, (std::vector<Colour>{{0, 255, 255}, {255, 255, 255}}));
  }
  // A short palette: what is there, then the default colours.
  {
    // Two planes need four colours, but three components make just one. It replaces entry 0 and
    // the other three keep their defaults; fileColours counts what came from the file, not the
    // palette's size.
    const auto r = Parse(Ximg(2, 1, 8, 1, {0, 0, 1000}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.description.fileColours, 1u);
    std::vector<Colour> want = imgvariant::DefaultPalette(2);
    want[0] = {0, 0, 255};
    EXPECT_EQ(r.description.palette, want);
  }
  // An XIMG colour model we do not know: the default colours, with a note.
  {
    // The six components are a complete palette for one plane, so it is the model word alone that
    // makes the parser set them aside.
    Bytes h = Ximg(1, 1, 8, 1, {1000, 0, 0, 0, 0, 0});
    h[21] = 2;
    const auto r = Parse(h);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.description.paletteSource, PaletteSource::Default);
    EXPECT_EQ(r.description.notes.size(), 1u);
  }
  // Atari ST words: three bits a channel, or four on the STE (bit 3 the
  // lowest); STTT gives its own count; for 2 planes the first four count.
  {
    const auto st = Parse(Words({1, 13, 1, 2, 85, 85, 8, 1, 0x5354, 0x5454, 2, 0x0731, 0x0000}));
    ASSERT_TRUE(st.ok);
    // On the three-bit scale a channel is multiplied by 255/7: 7 gives 255, 3 gives 109 and 1
    // gives 36.
    EXPECT_EQ(st.description.palette, (std::vector<Colour>{{255, 109, 36}, {0, 0, 0}}));
    const auto ste = Parse(Words({1, 13, 1, 2, 85, 85, 8, 1, 0x5354, 0x5454, 2, 0x0F81, 0x0000}));
    ASSERT_TRUE(ste.ok);
    // With four bits the low three move up one place and bit 3 becomes the lowest: F stays 15, 8
    // becomes 1 and 1 becomes 2. Times 17 that is 255, 17 and 34. The last channel shows that the
    // scale changes too, as on three bits a 1 would be 36.
    EXPECT_EQ(ste.description.palette, (std::vector<Colour>{{255, 17, 34}, {0, 0, 0}}));
    // 25 words are the eight fixed ones, the 0x0080 marker and 16 palette words. The 24 zero bytes
    // fill the last twelve, which two planes have no index for.
    const auto pal =
        Parse(Concat({Words({1, 25, 2, 2, 85, 85, 8, 1, 0x0080, 0x0777, 0x0700, 0x0070, 0x0007}),
                      Bytes(24, 0)}));
    ASSERT_TRUE(pal.ok);
    EXPECT_EQ(pal.description.palette,
              (std::vector<Colour>{{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}));
  }
}

TEST(VariantProbe, DefaultPalettes) {
  EXPECT_EQ(imgvariant::DefaultPalette(1), (std::vector<Colour>{{255, 255, 255}, {0, 0, 0}}));
  // The two-plane default is not a ramp: index 1 is darker than index 2. Code that sorts these
  // entries or computes them from the index would change the picture.
  EXPECT_EQ(imgvariant::DefaultPalette(2),
            (std::vector<Colour>{{255, 255, 255}, {76, 76, 76}, {150, 150, 150}, {0, 0, 0}}));
  EXPECT_EQ(imgvariant::DefaultPalette(4),
            std::vector<Colour>(imgvariant::StandardColours16, imgvariant::StandardColours16 + 16));
  EXPECT_EQ(imgvariant::StandardColours16[7], (Colour{192, 192, 192}));
  EXPECT_EQ(imgvariant::StandardColours16[15], (Colour{0, 0, 0}));
  // The plane counts without a table of their own get a grey ramp from white down to black.
  // Strictly falling is a tight demand at 8 planes: 256 different values between 255 and 0 leave
  // no room for a repeated or skipped level.
  for (uint32_t planes : {3u, 5u, 6u, 7u, 8u}) {
    const std::vector<Colour> ramp = imgvariant::DefaultPalette(planes);
    ASSERT_EQ(ramp.size(), 1u << planes);
    EXPECT_EQ(ramp.front(), (Colour{255, 255, 255}));
    EXPECT_EQ(ramp.back(), (Colour{0, 0, 0}));
    for (size_t i = 1; i < ramp.size(); ++i) EXPECT_LT(ramp[i].r, ramp[i - 1].r) << planes;
  }
}

TEST(VariantProbe, PaddingCandidatesDifferInBytes) {
  // Plane lines of (width + 7) / 8 bytes, or padded to 16 pixels; chunky rows
  // padded to 8 or 16 pixels or not at all: only distinct readings count.
  const struct {
    Bytes header;
    // The order counts as well as the values, because the first candidate is the one assumed when
    // the input cannot be read twice. For 17 pixels of 2 bytes it runs 8-pixel padding (24 pixels,
    // 48 bytes), 16-pixel padding (32, 64 bytes), then none (34 bytes). At width 120 padding to 8
    // adds nothing, so it merges with no padding and two remain.
    std::vector<uint32_t> lineBytes;
  } cases[] = {
      {Words({1, 8, 4, 2, 85, 85, 515, 1}), {65, 66}},
      {Words({1, 8, 4, 2, 85, 85, 489, 1}), {62}},
      {Ximg(24, 3, 120, 1), {360, 384}},
      {Ximg(24, 3, 200, 1), {600, 624}},
      {Ximg(32, 4, 13, 1), {64, 52}},
      {Ximg(16, 2, 17, 1), {48, 64, 34}},
      {Words({1, 8, 24, 3, 85, 85, 0, 1}), {0}},
  };
  for (const auto& c : cases) {
    const auto r = Parse(c.header);
    ASSERT_TRUE(r.ok);
    std::vector<uint32_t> have;
    for (const imgvariant::Candidate& k : imgvariant::Candidates(r.description))
      have.push_back(k.lineBytes);
    EXPECT_EQ(have, c.lineBytes) << r.description.planes << " planes, width "
                                 << r.description.width;
  }
}

TEST(VariantProbe, LongHeadersAreSkippedWithoutBeingHeld) {
  // A 65,535-word header: nothing beyond what a variant needs is looked at.
  Bytes file = Words({1, 65535, 1, 2, 85, 85, 8, 1});
  // The header takes 131,070 bytes, and the one byte added after it is the whole image.
  file.resize(2 * 65535 + 1, 0);
  file.back() = 0x81; // one solid run: a row of ink
  const Decoded out = Decode(file);
  ASSERT_TRUE(out.ok) << out.refusal;
  EXPECT_EQ(out.d.header, HeaderKind::Unknown);
  // 0x81 is a solid run of one byte with every bit set, so the eight pixels of the single row all
  // have index 1.
  EXPECT_EQ(out.rows, (Bytes(8, 1)));
  EXPECT_TRUE(out.progress.complete);
}

TEST(VariantProbe, AHeaderCutShortIsReadNoFurtherThanItsBytes) {
  // Each header declared whole but passed cut after its eight words plus
  // one, in a block of exactly that size: the parser reads nothing past it
  // (AddressSanitizer sees any byte beyond).
  const std::vector<Bytes> headers = {
      Words({1, 9, 4, 2, 85, 85, 8, 1, 3}),                   // ninth word
      Words({1, 27, 4, 2, 85, 85, 8, 1, 0x5354, 0x5454, 16}), // STTT
      Words({1, 25, 4, 2, 85, 85, 8, 1, 0x0080, 0x0777}),     // ST palette words
      Words({1, 59, 4, 2, 85, 85, 8, 1, 0x5849, 0x4D47, 0}),  // XIMG
  };
  for (const Bytes& header : headers) {
    // The cuts go byte by byte, so odd lengths leave half a word at the end. The parser must not
    // join that half to a byte it was not given.
    for (size_t cut = 16; cut <= header.size(); ++cut) {
      // The vector holds the whole header, so a read past the cut inside it would go unnoticed. A
      // heap block of exactly this size puts the sanitizer's guard right at the cut.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[cut]);
      std::copy(header.begin(), header.begin() + static_cast<long>(cut), exact.get());
      // True keeps the parser from refusing the header at once for being short, so that it goes on
      // to the extension words, where a read past the end could happen.
      const imgvariant::HeaderResult r = imgvariant::ParseHeader(exact.get(), cut, true);
      EXPECT_TRUE(r.ok || !r.refusal.empty())
          << "header of " << header.size() / 2 << " words cut at " << cut;
    }
  }
}

TEST(VariantProbe, PalettesKeepToTheEntriesAndWordsTheyHave) {
  // The colours read are checked, not only the bytes touched, so that a
  // palette read past its place shows in every build, not only under
  // AddressSanitizer. The words past the bytes passed are white (0x0777), in
  // a buffer that holds them: read, they would change the last colour.
  const auto parse = [](const Bytes& header, size_t passed) {
    // Unlike the exact blocks of the test before, the buffer behind the pointer is longer than the
    // length passed. A read too far is then valid memory and has to show in the colours.
    return imgvariant::ParseHeader(header.data(), passed, true);
  };
  // XIMG of 2 planes with 6 palette entries: the first 4 are its colours.
  {
    const auto r =
        Parse(Ximg(2, 1, 8, 1,
                   {1000, 0, 0, 0, 1000, 0, 0, 0, 1000, 0, 0, 0, 500, 500, 500, 1000, 1000, 1000}));
    ASSERT_TRUE(r.ok) << r.refusal;
    // The fifth entry (grey) and the sixth (white) lie beyond what two planes can index, and they
    // do not count as file colours.
    EXPECT_EQ(r.description.fileColours, 4u);
    EXPECT_EQ(r.description.palette,
              (std::vector<Colour>{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}}));
  }
  // 0x0080 and 16 palette words declared, 15 passed: the last colour stays
  // the default one.
  {
    Bytes header = Words({1, 25, 4, 2, 85, 85, 8, 1, 0x0080});
    // Fifteen red words and then a white one. Default entry 15 is black, so a white last colour
    // means the sixteenth word was read although its two bytes were held back.
    for (int i = 0; i < 16; ++i)
      header = Concat({header, Words({i == 15 ? uint16_t{0x0777} : uint16_t{0x0700}})});
    const auto r = parse(header, header.size() - 2);
    ASSERT_TRUE(r.ok) << r.refusal;
    EXPECT_EQ(r.description.fileColours, 15u);
    ASSERT_EQ(r.description.palette.size(), 16u);
    EXPECT_EQ(r.description.palette[14], (Colour{255, 0, 0}));
    EXPECT_EQ(r.description.palette[15], imgvariant::DefaultPalette(4)[15]);
  }
  // STTT counting 4 words with 3 passed.
  {
    // Fifteen words are eight fixed ones, two of signature, the count and four colours. The count
    // promises four but the bytes passed hold three, so the bytes have the last word and entry 3
    // stays the default black.
    const Bytes header =
        Words({1, 15, 2, 2, 85, 85, 8, 1, 0x5354, 0x5454, 4, 0x0700, 0x0070, 0x0007, 0x0777});
    const auto r = parse(header, header.size() - 2);
    ASSERT_TRUE(r.ok) << r.refusal;
    EXPECT_EQ(r.description.fileColours, 3u);
    ASSERT_EQ(r.description.palette.size(), 4u);
    EXPECT_EQ(r.description.palette[3], imgvariant::DefaultPalette(2)[3]);
  }
}

TEST(VariantProbe, SummaryNamesTheVariant) {
  const auto r = Parse(Ximg(4, 2, 16, 1, std::vector<uint16_t>(48, 500)));
  ASSERT_TRUE(r.ok);
  // Sixteen pixels take 2 bytes a plane line under either padding. With one reading left, the
  // summary gives the padding without the remark on how it was chosen that ambiguous files carry.
  EXPECT_EQ(imgvariant::Summary(r.description),
            "XIMG, 4 planes, bit planes, palette from the file (16 colours), padding 8 pixels");
}

} // namespace
