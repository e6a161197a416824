// The variant reader on files made for it: the variants the corpus lacks
// (16 and 32 planes, 24 planes under a plain header, the two 9-word
// true-colour forms, the plug-in's own 8-bit, true-colour and high-colour
// files, TIMG records), the padding rule, clipping, replication, files that
// end early or carry bytes after the image, the largest sizes, and
// gemimg's adapter.
#include "gemimg/img_variant_source.h"
#include "img_write_host.h"
#include "plugin/exports.h"
#include "support/plugin_test.h"
#include "support/skips.h"
#include "variant_support.h"

#include <functional>

namespace {

using imgvariant::Layout;
using vtest::BitString;
using vtest::Concat;
using vtest::Decode;
using vtest::Decoded;
using vtest::Literal;
using vtest::Replicate;
using vtest::RgbOf;
using vtest::SameBytes;
using vtest::Words;
using vtest::Ximg;

// A picture of w x h colours, the same for every test that needs one.
Bytes Picture(uint32_t w, uint32_t h) {
  // Neighbouring pixels differ in red and the three channels follow different rules, so a row
  // shifted by a pixel or a swap of channels changes the result. The casts let the sums wrap at
  // 256.
  Bytes rgb;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 37 + y * 11),
                             static_cast<uint8_t>(y * 53 + 7), static_cast<uint8_t>((x ^ y) * 29)});
  return rgb;
}

// Chunky rows of `pixelBytes` bytes a pixel, padded to `padTo` pixels, each
// one run of records (bit strings, the padding a solid run).
Bytes ChunkyRecords(const Bytes& rgb, uint32_t w, uint32_t h, uint32_t padTo,
                    const std::function<Bytes(const uint8_t*)>& pixel) {
  Bytes data;
  // Rounds the width up to a multiple of padTo: 20 pixels become 24 for 8 and 32 for 16, while a
  // padTo of 1 leaves the width alone.
  const uint32_t padded = (w + padTo - 1) / padTo * padTo;
  for (uint32_t y = 0; y < h; ++y) {
    Bytes row;
    for (uint32_t x = 0; x < w; ++x) row = Concat({row, pixel(&rgb[3 * (y * w + x)])});
    data = Concat({data, Literal(row)});
    if (padded > w) {
      // The row's length over its width gives the bytes a pixel. For 20 pixels of 4 bytes padded
      // to 32 that is 12 times 4, or 48. The count has to stay below 128, since the high bit would
      // turn the zeros into a run of 0xFF bytes.
      const size_t pad = row.size() / w * (padded - w);
      data.push_back(static_cast<uint8_t>(pad)); // a solid run of zeros, pad < 128
    }
  }
  return data;
}

TEST(VariantRead, ChunkyVariantsMatchFfmpeg) {
  // FFmpeg reads XIMG 32 planes unpadded, 16 planes padded to 8 pixels, and
  // 24 planes under an 8-word header unpadded: the walk finds the same.
  NEED_TOOLS("ffmpeg");
  // Thirteen pixels pad to 16 for both 8 and 16, so two row lengths remain, 13 and 16 pixels. The
  // 16-plane file therefore reports 8, the first of the two paddings that fit it.
  const uint32_t w = 13, h = 5;
  const Bytes rgb = Picture(w, h);
  auto xrgb = [](const uint8_t* p) { return Bytes{0, p[0], p[1], p[2]}; };
  auto rgb565 = [](const uint8_t* p) {
    // Red takes the top five bits, green the middle six and blue the low five, and the high byte
    // is written first.
    const uint32_t v = (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3;
    return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  auto plain = [](const uint8_t* p) { return Bytes{p[0], p[1], p[2]}; };
  const struct {
    const char* name;
    Bytes file;
    Layout layout;
    uint32_t padding;
  } cases[] = {
      {"x32.img", Concat({Ximg(32, 4, w, h), ChunkyRecords(rgb, w, h, 1, xrgb)}), Layout::Chunky32,
       1},
      {"x16.img", Concat({Ximg(16, 2, w, h), ChunkyRecords(rgb, w, h, 8, rgb565)}),
       Layout::Chunky565, 8},
      {"p24.img", Concat({Words({1, 8, 24, 3, 85, 85, w, h}), ChunkyRecords(rgb, w, h, 1, plain)}),
       Layout::Chunky24, 1},
  };
  for (const auto& c : cases) {
    const Decoded out = Decode(c.file);
    ASSERT_TRUE(out.ok) << c.name << ": " << out.refusal;
    EXPECT_TRUE(out.progress.complete) << c.name << ": " << out.progress.reason;
    EXPECT_EQ(out.d.layout, c.layout) << c.name;
    EXPECT_EQ(out.d.padding, c.padding) << c.name;
    // Guards the test itself: with a single candidate the padding would be right without the
    // records having been consulted.
    EXPECT_EQ(out.d.decision, imgvariant::Decision::Walked) << c.name;
    // The staged file is a temporary that lasts to the end of this full expression, so it is still
    // there while FFmpeg reads it. Keeping just its path in a variable would let the object go too
    // early.
    EXPECT_TRUE(SameBytes(RgbOf(out), vtest::FfmpegRgb(vtest::Staged(c.name, c.file).path)))
        << c.name;
  }
}

TEST(VariantRead, ChunkyPixelsAndPaddings) {
  // The same picture under every padding: the walk finds the one it was
  // written with, and the colours come back (5-6-5 widened by repeating
  // its top bits).
  const uint32_t w = 20, h = 4; // 20 pixels: 24 padded to 8, 32 to 16
  const Bytes rgb = Picture(w, h);
  auto widen565 = [](const uint8_t* p) {
    const uint32_t r = p[0] >> 3, g = p[1] >> 2, b = p[2] >> 3;
    // The top bits fill the empty low ones so that full scale stays full: 31 becomes 248 | 7 =
    // 255, and 16 becomes 128 | 4 = 132. Six-bit green repeats its top two bits.
    return Bytes{static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
                 static_cast<uint8_t>(b << 3 | b >> 2)};
  };
  auto rgb565 = [](const uint8_t* p) {
    const uint32_t v = (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3;
    return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  Bytes rgb565Colours;
  for (size_t i = 0; i < rgb.size(); i += 3)
    rgb565Colours = Concat({rgb565Colours, widen565(&rgb[i])});
  const struct {
    uint16_t planes;
    std::function<Bytes(const uint8_t*)> pixel;
    Bytes want;
  } kinds[] = {
      {24,
       [](const uint8_t* p) {
         return Bytes{p[0], p[1], p[2]};
       },
       rgb},
      {32,
       [](const uint8_t* p) {
         // The filler byte is not zero here, so a reader that took it for a colour would produce
         // 0xAA where the picture has none.
         return Bytes{0xAA, p[0], p[1], p[2]};
       },
       rgb},
      {16, rgb565, rgb565Colours},
  };
  for (const auto& k : kinds) {
    for (uint32_t pad : {1u, 8u, 16u}) {
      const Decoded out =
          Decode(Concat({Ximg(k.planes, 3, w, h), ChunkyRecords(rgb, w, h, pad, k.pixel)}));
      ASSERT_TRUE(out.ok) << k.planes;
      EXPECT_TRUE(out.progress.complete) << k.planes << " planes, padding " << pad;
      // Twenty pixels give three different row lengths (20, 24 and 32 pixels), so a wrong choice
      // cannot pass for the right one. A padding of 1 stands for none.
      EXPECT_EQ(out.d.padding, pad) << k.planes << " planes";
      EXPECT_TRUE(SameBytes(out.rows, k.want)) << k.planes << " planes, padding " << pad;
      // The last row's padding belongs to the image and must be consumed, not reported as bytes
      // left over.
      EXPECT_EQ(out.progress.trailingBytes, 0u);
    }
  }
}

// Records of the other writers' 9-word true colour: counts in units of 3
// bytes over B, G, R pixels. Returns the file and the picture it holds.
std::pair<Bytes, Bytes> UnitsFile(uint32_t rows) {
  // A row of 10 pixels: 3 literal, 2 black (a solid run of 2 units), 3 of
  // one colour (a pattern run of count 1: 3 repeats of the pattern), 2
  // literal.
  Bytes data, want;
  for (uint32_t y = 0; y < rows; ++y) {
    // The row number goes into the literals and the pattern, so that a row lost or repeated by the
    // reader changes the picture.
    const uint8_t v = static_cast<uint8_t>(40 * y);
    const Bytes lit1{1, 2, 3, 4, 5, 6, 7, 8, v};
    const Bytes lit2{9, 10, 11, 12, 13, static_cast<uint8_t>(v + 1)};
    // Counts are in pixels here. 80 03 takes 9 literal bytes, 02 makes 6 zero bytes, 00 01 repeats
    // its three-byte pattern three times, and 80 02 takes 6 more literals: 3 + 2 + 3 + 2 = 10
    // pixels. Counted in bytes, the same records would end far short of the row.
    data = Concat({data, {0x80, 3}, lit1, {0x02}, {0x00, 0x01, 0x10, 0x20, v}, {0x80, 2}, lit2});
    auto bgr = [&](const Bytes& b, size_t i) {
      want.insert(want.end(), {b[i + 2], b[i + 1], b[i]});
    };
    for (size_t i = 0; i < 9; i += 3) bgr(lit1, i);
    want.insert(want.end(), 6, 0);
    // The pattern 10 20 v is stored blue first, so the expected pixel is v, 20, 10.
    for (int i = 0; i < 3; ++i) want.insert(want.end(), {v, 0x20, 0x10});
    for (size_t i = 0; i < 6; i += 3) bgr(lit2, i);
  }
  // This header is word for word the kind the plug-in writes for its own true colour. What tells
  // the two apart is the records.
  return {Concat({Words({1, 9, 1, 3, 85, 85, 10, static_cast<uint16_t>(rows), 3}), data}), want};
}

TEST(VariantRead, NineWordTrueColourInUnitsOfThree) {
  const auto [file, want] = UnitsFile(4);
  const Decoded out = Decode(file);
  ASSERT_TRUE(out.ok);
  // From the header alone the first reading would be PluginRgb. The walk has to reject that one
  // and arrive at the units of three.
  EXPECT_EQ(out.d.layout, Layout::Bgr24InUnits);
  EXPECT_EQ(out.d.decision, imgvariant::Decision::Walked);
  EXPECT_TRUE(out.progress.complete) << out.progress.reason;
  EXPECT_TRUE(SameBytes(out.rows, want));
}

TEST(VariantRead, NineWordTrueColourInUnitsOfThreeAsFfmpegReadsIt) {
  NEED_TOOLS("ffmpeg");
  const auto [file, want] = UnitsFile(4);
  EXPECT_TRUE(
      SameBytes(Decode(file).rows, vtest::FfmpegRgb(vtest::Staged("units.img", file).path)));
}

// The plug-in's own writer, for the layouts only it makes.
class PluginFiles : public PluginTest {
protected:
  // Runs the plug-in's exported writer on the given lines and returns the bytes of the finished
  // file. The path is the same for every call, so the contents are read back before another call
  // writes over them.
  Bytes Write(int32_t dataType, int32_t bitsPerPixel, int32_t width, int32_t height,
              const std::vector<Bytes>& lines) {
    HGLOBAL record = MakeHostRecord({dataType, bitsPerPixel, width, height});
    const std::string path = dir_.Path("plugin.img");
    HFILE file = OpenForWrite(path);
    // The writer receives this object's address as an integer and hands it on to the callback, so
    // it has to outlive the call.
    LineSource source;
    source.lines = lines;
    // An EXPECT, because the function returns a value and an ASSERT may be used only where a plain
    // return compiles.
    EXPECT_EQ(vxImgFileWrite(file, record, reinterpret_cast<intptr_t>(&source), ServeLine), 1);
    // Closed before the read at the end, so that the bytes come from a finished file.
    CloseFile(file);
    GlobalFree(record);
    return ReadFileBytes(path);
  }
  TempDir dir_;
};

TEST_F(PluginFiles, ThePluginsOwnLayoutsReadBackAsTheirColours) {
  // Widths where a walk could take either reading, lines with runs and
  // without, and repeated lines (replication records).
  for (int32_t w : {1, 2, 3, 5, 8, 9, 16, 17, 40, 129}) {
    const int32_t h = 6;
    // Lines are handed over in whole groups of 8 pixels: 17 pixels make 3 groups, so 72 bytes of
    // true colour, 48 of high colour and 24 of grey. The pixels past the width stay zero and are
    // not expected back.
    const uint32_t groups = static_cast<uint32_t>(w + 7) / 8;
    std::vector<Bytes> rgbLines, hiLines, greyLines;
    Bytes rgbWant, hiWant, greyWant;
    for (int32_t y = 0; y < h; ++y) {
      const int32_t row = y == 3 ? 2 : y; // line 3 repeats line 2
      Bytes rgb(24 * groups, 0), hi(16 * groups, 0), grey(8 * groups, 0);
      for (int32_t x = 0; x < w; ++x) {
        // Four columns of every seven hold red and green still while blue climbs by 3 a pixel. The
        // same line thus has channels with runs and one without.
        const bool run = x % 7 < 4;
        const uint8_t r = static_cast<uint8_t>(run ? 200 : x * 13 + row),
                      g = static_cast<uint8_t>(run ? 0xFF : row * 31),
                      b = static_cast<uint8_t>(x * 3);
        rgb[3 * x] = r, rgb[3 * x + 1] = g, rgb[3 * x + 2] = b;
        const uint32_t v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        // High colour is 5-5-5 with the low byte first, the reverse of the byte order in the
        // chunky 16-plane files above.
        hi[2 * x] = static_cast<uint8_t>(v), hi[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        grey[x] = static_cast<uint8_t>(run ? 0 : x * 7 + row);
        rgbWant.insert(rgbWant.end(), {r, g, b});
        // The file keeps five bits a channel, so the expected colour is the widened one and not
        // the original: 200 is cut to 25 and comes back as 200 | 6 = 206.
        auto widen = [](uint32_t c) { return static_cast<uint8_t>(c << 3 | c >> 2); };
        hiWant.insert(hiWant.end(), {widen(v >> 10 & 31), widen(v >> 5 & 31), widen(v & 31)});
        greyWant.insert(greyWant.end(), {grey[x], grey[x], grey[x]});
      }
      rgbLines.push_back(rgb), hiLines.push_back(hi), greyLines.push_back(grey);
    }
    const struct {
      const char* name;
      Bytes file;
      Layout layout;
      Bytes want;
    } cases[] = {
        {"rgb", Write(DataTypeRgb24, 24, w, h, rgbLines), Layout::PluginRgb, rgbWant},
        {"hicolor", Write(DataTypeHiColor, 16, w, h, hiLines), Layout::PluginRgb, hiWant},
        {"8bit", Write(DataType8Bit, 8, w, h, greyLines), Layout::PluginGrey8, greyWant},
    };
    for (const auto& c : cases) {
      const Decoded out = Decode(c.file);
      ASSERT_TRUE(out.ok) << c.name << " " << w;
      // High-colour input is expected back in the true-colour layout, since the writer makes the
      // same kind of file from both.
      EXPECT_EQ(out.d.layout, c.layout) << c.name << ", width " << w;
      EXPECT_TRUE(out.progress.complete)
          << c.name << ", width " << w << ": " << out.progress.reason;
      // A wrong reading can still fill the picture at some widths. Bytes left over would give that
      // away.
      EXPECT_EQ(out.progress.trailingBytes, 0u) << c.name << ", width " << w;
      EXPECT_TRUE(SameBytes(RgbOf(out), c.want)) << c.name << ", width " << w;
    }
  }
}

TEST(VariantRead, VersionWordsDoNotChangeThePixels) {
  // The bit string is row 0. The replication count of 2 then makes the solid run of two bytes
  // serve as rows 1 and 2, which completes the height of 3.
  const Bytes body = Concat({BitString({0xA5, 0x0F}), Replicate(2), {0x82}});
  const Decoded one = Decode(Words({1, 8, 1, 2, 85, 85, 16, 3}, body));
  ASSERT_TRUE(one.ok);
  for (uint16_t version : {0, 2, 3, 200}) {
    const Decoded other = Decode(Words({version, 8, 1, 2, 85, 85, 16, 3}, body));
    ASSERT_TRUE(other.ok) << version;
    EXPECT_EQ(other.rows, one.rows) << version;
  }
}

TEST(VariantRead, EachPlaneLineIsItsOwnRunOfRecords) {
  // 2 planes of 2 bytes: a run or pattern that overruns plane 0 is cut
  // there, and plane 1 starts with its own records.
  const struct {
    const char* what;
    Bytes records;
    Bytes plane0, plane1;
    // Counts records cut at a plane's end, not the bytes dropped: the solid run of five loses
    // three bytes and counts once. The rest of a cut record is still consumed, so the A3 of the
    // bit string is skipped and 02 starts plane 1.
    uint32_t clipped;
  } cases[] = {
      {"solid run", {0x85, 0x80, 0x02, 0x12, 0x34}, {0xFF, 0xFF}, {0x12, 0x34}, 1},
      {"bit string", {0x80, 0x03, 0xA1, 0xA2, 0xA3, 0x02}, {0xA1, 0xA2}, {0x00, 0x00}, 1},
      {"pattern run",
       {0x81, 0x00, 0x02, 0x5A, 0x00, 0x01, 0x3C, 0x01},
       {0xFF, 0x5A},
       {0x3C, 0x00},
       1},
      {"exact", {0x82, 0x01, 0x81}, {0xFF, 0xFF}, {0x00, 0xFF}, 0},
  };
  for (const auto& c : cases) {
    const Decoded out = Decode(Words({1, 8, 2, 1, 85, 85, 16, 1}, c.records));
    ASSERT_TRUE(out.ok) << c.what;
    ASSERT_TRUE(out.progress.complete) << c.what << ": " << out.progress.reason;
    Bytes want;
    for (uint32_t x = 0; x < 16; ++x) {
      // The leftmost pixel is the high bit of a plane byte, and plane 0 supplies the low bit of
      // the index. In the first case plane 1 starts with 0x12, so pixel 3 has both bits and index
      // 3, while pixel 0 has plane 0's bit alone and index 1.
      const uint32_t bit = 7 - x % 8;
      want.push_back(static_cast<uint8_t>(((c.plane0[x / 8] >> bit) & 1) |
                                          ((c.plane1[x / 8] >> bit) & 1) << 1));
    }
    EXPECT_EQ(out.rows, want) << c.what;
    EXPECT_EQ(out.progress.clippedRecords, c.clipped) << c.what;
  }
}

TEST(VariantRead, ReplicationRecords) {
  // 1 plane of 2 bytes (16 pixels), height 4.
  auto file = [](const Bytes& records) { return Words({1, 8, 1, 1, 85, 85, 16, 4}, records); };
  const Bytes a{0x80, 2, 0xF0, 0x00}, b{0x80, 2, 0x0F, 0x00};
  Bytes rowA(16, 0), rowB(16, 0);
  for (int i = 0; i < 4; ++i) rowA[i] = rowB[i + 4] = 1;
  const struct {
    const char* what;
    Bytes records;
    std::vector<Bytes> rows;
    // A replication count larger than the rows left is cut to the height. With 200 over 4 rows the
    // first line fills the picture, and the four bytes of the second are trailing.
    uint64_t trailing;
  } cases[] = {
      {"the last of several counts",
       Concat({Replicate(9), Replicate(3), a, b}),
       {rowA, rowA, rowA, rowB},
       0},
      {"count 0 stands for no line",
       Concat({Replicate(0), b, Replicate(4), a}),
       {rowA, rowA, rowA, rowA},
       0},
      {"beyond the height", Concat({Replicate(200), a, b}), {rowA, rowA, rowA, rowA}, 4},
  };
  for (const auto& c : cases) {
    const Decoded out = Decode(file(c.records));
    // Besides the rows this covers the record after a count of 0: its line is decoded and
    // consumed, but gives no row and does not stop the read.
    ASSERT_TRUE(out.progress.complete) << c.what << ": " << out.progress.reason;
    Bytes want;
    for (const Bytes& r : c.rows) want = Concat({want, r});
    EXPECT_EQ(out.rows, want) << c.what;
    EXPECT_EQ(out.progress.trailingBytes, c.trailing) << c.what;
  }
}

TEST(VariantRead, StopsKeepTheRowsReadAndSayWhere) {
  // 2 planes of 1 byte, height 3.
  auto file = [](const Bytes& records) { return Words({1, 8, 2, 1, 85, 85, 8, 3}, records); };
  const struct {
    const char* what;
    Bytes records;
    imgvariant::StopReason stop;
    uint32_t rows;
    // The start of the record that could not be used, counted from the start of the file with its
    // 16 header bytes. For the cut bit string that is 18, where the record begins, although the
    // file goes on to byte 20; the reason gives both numbers.
    uint64_t offset;
    std::string reason;
  } cases[] = {
      {"ends between scan lines",
       {0x81, 0x01},
       imgvariant::StopReason::FileEnded,
       1,
       18,
       "the file ends before the image is complete (after 18 bytes, where a record should start)"},
      {"ends inside a plane line",
       {0x81, 0x01, 0x81},
       imgvariant::StopReason::FileEnded,
       1,
       19,
       "the file ends before the image is complete (after 19 bytes, where a record should start)"},
      {"ends inside a bit string",
       {0x81, 0x01, 0x80, 0x01},
       imgvariant::StopReason::FileEnded,
       1,
       18,
       "the file ends before the image is complete (after 20 bytes, inside the record that starts "
       "at "
       "byte 18)"},
      {"replication inside a scan line", Concat({{0x81, 0x01, 0x81}, Replicate(2), {0x01}}),
       imgvariant::StopReason::Damaged, 1, 19,
       "damaged data at byte 19: a vertical replication record inside a scan line"},
  };
  for (const auto& c : cases) {
    const Decoded out = Decode(file(c.records));
    ASSERT_TRUE(out.ok) << c.what;
    EXPECT_FALSE(out.progress.complete) << c.what;
    EXPECT_EQ(out.progress.stop, c.stop) << c.what;
    EXPECT_EQ(out.progress.rows, c.rows) << c.what;
    // Rows are handed over whole. In the cases that stop after plane 0 of the second row, that
    // plane is dropped and the eight pixels of row 0 remain.
    EXPECT_EQ(out.rows.size(), 8u * c.rows) << c.what;
    EXPECT_EQ(out.progress.stopOffset, c.offset) << c.what;
    EXPECT_EQ(out.progress.reason, c.reason) << c.what;
  }
}

TEST(VariantRead, AFailingSourceStopsTheRead) {
  // A source that reports an error instead of an end of file. Both look alike from a short read,
  // so the reader has to ask Failed() to tell them apart.
  struct Failing : imgvariant::ByteSource {
    Bytes bytes;
    size_t at = 0;
    bool failed = false;
    size_t Read(uint8_t* buffer, size_t n) override {
      const size_t take = std::min(n, bytes.size() - at);
      std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + take),
                buffer);
      at += take;
      // The failure is raised by the very call that delivers the last bytes. What was delivered
      // still counts, so the one record after the header becomes row 0 before the read stops at
      // byte 17.
      failed = at == bytes.size();
      return take;
    }
    bool Failed() const override { return failed; }
  } source;
  source.bytes = Words({1, 8, 1, 1, 85, 85, 8, 3}, {0x81});
  const Decoded out = vtest::DecodeFrom(source);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.progress.stop, imgvariant::StopReason::ReadFailed);
  EXPECT_EQ(out.progress.rows, 1u);
  EXPECT_EQ(out.progress.reason, "the file could not be read (at byte 17)");
}

TEST(VariantRead, AWidthOfZeroGivesEmptyRowsAndReadsNoRecord) {
  // One file for each way of forming rows: bit planes under a plain header, 9 words with three
  // planes, and chunky pixels.
  for (const Bytes& file :
       {Words({1, 8, 1, 2, 0, 0, 0, 3}, {0x81, 0x82}), Words({1, 9, 3, 1, 9, 85, 0, 2, 1}, {0x84}),
        Concat({Ximg(24, 3, 0, 2), {0x84}})}) {
    const Decoded out = Decode(file);
    ASSERT_TRUE(out.ok) << out.refusal;
    EXPECT_EQ(out.rowBytes, 0u);
    EXPECT_EQ(out.progress.rows, out.d.height);
    EXPECT_TRUE(out.progress.complete);
    // With no bytes to fill, the image ends where it starts. The records that follow are left
    // alone and counted as trailing, even though they would decode.
    EXPECT_EQ(out.progress.dataEnd, out.d.dataOffset);
    EXPECT_EQ(out.progress.trailingBytes, file.size() - out.d.dataOffset);
  }
}

TEST(VariantRead, TrailingBytesAndWhereTheImageEnds) {
  // Two runs of one byte complete the two rows at byte 18. The next bytes, 00 00 FF 05, would be a
  // valid replication record, but nothing is parsed once the height is reached.
  const Bytes file = Words({1, 8, 1, 1, 85, 85, 8, 2}, {0x81, 0x81, 0x00, 0x00, 0xFF, 0x05, 0x83});
  const Decoded out = Decode(file);
  ASSERT_TRUE(out.progress.complete);
  EXPECT_EQ(out.progress.dataEnd, 18u);
  EXPECT_EQ(out.progress.trailingBytes, 5u);
  EXPECT_TRUE(out.progress.trailingKnown);
}

TEST(VariantRead, ReadOnceTheFirstReadingIsAssumed) {
  // 24 planes of 20 pixels padded to 16: read twice, the walk finds 16;
  // read once (a pipe), 8 is assumed and said so.
  const Bytes rgb = Picture(20, 3);
  const Bytes file =
      Concat({Ximg(24, 3, 20, 3), ChunkyRecords(rgb, 20, 3, 16, [](const uint8_t* p) {
                return Bytes{p[0], p[1], p[2]};
              })});
  // Choosing between readings takes a first pass over the records and a second one to decode,
  // hence the need for a source that rewinds.
  const Decoded twice = Decode(file);
  EXPECT_EQ(twice.d.decision, imgvariant::Decision::Walked);
  EXPECT_EQ(twice.d.padding, 16u);
  EXPECT_EQ(twice.rows, rgb);
  const Decoded once = Decode(file, false);
  // The rows of the single reading are not compared. The file stores 32 pixels a row where the
  // assumed padding expects 24, so they need not match the picture.
  ASSERT_TRUE(once.ok);
  EXPECT_EQ(once.d.decision, imgvariant::Decision::Assumed);
  EXPECT_EQ(once.d.padding, 8u);
  EXPECT_EQ(imgvariant::PaddingWords(once.d),
            "8 pixels (assumed: the input could not be read twice)");
  // An unambiguous file reads alike either way.
  const Bytes plain =
      Concat({Ximg(24, 3, 16, 3), ChunkyRecords(Picture(16, 3), 16, 3, 1, [](const uint8_t* p) {
                return Bytes{p[0], p[1], p[2]};
              })});
  EXPECT_EQ(Decode(plain, false).rows, Decode(plain).rows);
  // Sixteen pixels are a multiple of both paddings, so the three readings have the same length.
  // Nothing has to be assumed and the single pass decides as surely as two.
  EXPECT_EQ(Decode(plain, false).d.decision, imgvariant::Decision::Only);
}

// The colours of TIMG scan lines of 8 pixels in 16 planes of 5-6-5 (red
// in the low bits): one scan line is 16 plane bytes.
Bytes TimgRgb(const std::vector<Bytes>& scan) {
  // Works from plane bytes to colours without the reader's help, so the TIMG tests compare two
  // separate computations.
  Bytes rgb;
  for (const Bytes& planes : scan) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint32_t v = 0;
      // Plane k supplies bit k of the pixel's value, taken from the left end of the byte first.
      // Planes 0 to 4 make up red, 5 to 10 green and 11 to 15 blue.
      for (uint32_t k = 0; k < 16; ++k) v |= ((planes[k] >> (7 - x)) & 1u) << k;
      const uint32_t r = v & 31, g = v >> 5 & 63, b = v >> 11 & 31;
      rgb.insert(rgb.end(),
                 {static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
                  static_cast<uint8_t>(b << 3 | b >> 2)});
    }
  }
  return rgb;
}

Bytes Timg(uint16_t patternLength, uint16_t height, const Bytes& data) {
  return Concat(
      {Words({3, 14, 16, patternLength, 278, 278, 8, height, 0x5449, 0x4D47, 3, 5, 6, 5}), data});
}

TEST(VariantRead, TimgPatternRunsOfMoreThan127RepeatsCarryOverLineEnds) {
  // A pattern run starting half-way into the first scan line, of up to 255
  // repeats (up to 765 bytes, dozens of scan lines), then literal bytes to
  // finish the last: every byte the run makes lands, none is clipped.
  const struct {
    // Pattern and repeats reach past 127 and past one scan line in every case. The longest is 3
    // times 255 = 765 bytes, which with the 8 lead bytes leaves 5 in its last line; 11 more
    // complete 49 lines.
    uint16_t patternLength;
    uint8_t repeats;
  } cases[] = {{1, 200}, {2, 200}, {3, 255}, {2, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE("pattern of " + std::to_string(c.patternLength) + ", " +
                 std::to_string(c.repeats) + " repeats");
    Bytes lead(8), pattern(c.patternLength), stream;
    for (size_t i = 0; i < lead.size(); ++i) lead[i] = static_cast<uint8_t>(0x31 * i + 5);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0xA5 + 0x1B * i);
    stream = lead;
    for (uint32_t n = 0; n < c.repeats; ++n) stream = Concat({stream, pattern});
    // The outer remainder turns a missing 16 into 0. A pattern of 1 with 200 repeats gives 208
    // bytes, exactly 13 lines, and needs no filling.
    Bytes rest((16 - stream.size() % 16) % 16);
    for (size_t i = 0; i < rest.size(); ++i) rest[i] = static_cast<uint8_t>(0xC0 | i);
    stream = Concat({stream, rest});
    std::vector<Bytes> scan;
    for (size_t at = 0; at < stream.size(); at += 16)
      scan.emplace_back(stream.begin() + static_cast<long>(at),
                        stream.begin() + static_cast<long>(at + 16));
    // The lead fills half a scan line, so the run starts at plane 8. Its repeat count must not be
    // 0, because 00 00 opens the record that copies the line before.
    Bytes data = Concat({BitString(lead), {0x00, c.repeats}, pattern});
    // An empty rest gets no record at all: in these files a bit string with a count of 0 stands
    // for 256 bytes and would swallow whatever follows.
    if (!rest.empty()) data = Concat({data, BitString(rest)});
    const Decoded out = Decode(Timg(c.patternLength, static_cast<uint16_t>(scan.size()), data));
    ASSERT_TRUE(out.ok) << out.refusal;
    EXPECT_TRUE(out.d.carryOver);
    EXPECT_TRUE(out.progress.complete) << out.progress.reason;
    // In the files that are not TIMG, a run this long would be cut at the end of the plane line
    // and counted. Here carrying over must leave that count at zero.
    EXPECT_EQ(out.progress.clippedRecords, 0u);
    EXPECT_TRUE(SameBytes(out.rows, TimgRgb(scan)));
  }
}

TEST(VariantRead, TimgRecordsRunOnAndCopyTheLineBefore) {
  // 16 planes of 5-6-5 (red in the low bits), 8 pixels: a scan line is 16
  // plane bytes. Line 0 literal; line 1 a copy of line 0; line 2 a solid run
  // of 24 bytes whose last 8 run on into line 3, which 8 literal bytes
  // complete; lines 4-19 one bit string of 256 bytes (80 00).
  Bytes line0(16), tail(8), long256(256);
  for (size_t i = 0; i < 16; ++i) line0[i] = static_cast<uint8_t>(0x11 * i + 3);
  for (size_t i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(0xC0 | i);
  // Seven is odd, so the products take all 256 byte values once each, and a bit string off by even
  // one byte gives other pixels.
  for (size_t i = 0; i < 256; ++i) long256[i] = static_cast<uint8_t>(i * 7);
  // Traced in bytes: 16 literals; 00 00 0F copies 15 + 1 = 16 from the line before; 98 is 24 bytes
  // of 0xFF; then 8 literals and 256 more. That makes 320 bytes, or 20 scan lines of 16.
  const Bytes data = Concat(
      {BitString(line0), {0x00, 0x00, 0x0F}, {0x98}, BitString(tail), {0x80, 0x00}, long256});
  const Bytes file = Timg(1, 20, data);
  std::vector<Bytes> scan = {line0, line0, Bytes(16, 0xFF), Concat({Bytes(8, 0xFF), tail})};
  for (size_t i = 0; i < 16; ++i)
    scan.push_back(Bytes(long256.begin() + static_cast<long>(16 * i),
                         long256.begin() + static_cast<long>(16 * i + 16)));
  const Bytes want = TimgRgb(scan);
  const Decoded out = Decode(file);
  ASSERT_TRUE(out.ok) << out.refusal;
  EXPECT_TRUE(out.d.carryOver);
  ASSERT_TRUE(out.progress.complete) << out.progress.reason;
  EXPECT_TRUE(SameBytes(out.rows, want));
  EXPECT_EQ(out.progress.trailingBytes, 0u);
}

TEST(VariantRead, TheLargestSizes) {
  // 65,535 pixels of 32 planes (a row of 262,140 bytes, 262,144 padded);
  // 65,535 lines of 8 planes of one pixel in 257 scan lines.
  {
    Bytes data = Replicate(2);
    // One padded row of 65,536 pixels in solid runs of at most 127, the most that seven bits can
    // count. The replication record before it makes the single row serve for both.
    for (uint32_t left = 65536 * 4; left > 0;) {
      const uint32_t n = left < 127 ? left : 127;
      data.push_back(static_cast<uint8_t>(0x80 | n));
      left -= n;
    }
    const Decoded out = Decode(Concat({Ximg(32, 4, 65535, 2), data}));
    ASSERT_TRUE(out.progress.complete) << out.progress.reason;
    // The two readings differ by four bytes in 262,144, so the lengths must be added up exactly
    // for the walk to find the padded one.
    EXPECT_EQ(out.d.padding, 8u);
    EXPECT_EQ(out.rows, Bytes(2 * 3 * 65535u, 0xFF));
  }
  {
    Bytes data;
    // 65,535 is 257 times 255, so each step is a full replication count and the last one ends on
    // the height exactly.
    for (uint32_t line = 0; line < 65535; line += 255)
      data = Concat({data, Replicate(static_cast<uint8_t>(65535 - line < 255 ? 65535 - line : 255)),
                     Bytes(8, 0x81)});
    const Decoded out = Decode(Concat({Ximg(8, 1, 1, 65535), data}));
    ASSERT_TRUE(out.progress.complete) << out.progress.reason;
    // Each of the eight planes gives the single pixel a set bit, so the index is 255. The other
    // seven bits of every plane byte lie beyond the width and are dropped.
    EXPECT_EQ(out.rows, Bytes(65535, 0xFF));
  }
}

class VariantAdapter : public ::testing::Test {
protected:
  // Files that live as long as the test.
  std::string Write(const std::string& name, const Bytes& bytes) {
    files_.push_back(std::make_unique<vtest::Staged>(name, bytes));
    return files_.back()->path;
  }
  // Held by pointer, so that when the vector grows the staged files themselves stay where they are
  // and are released with the fixture.
  std::vector<std::unique_ptr<vtest::Staged>> files_;
};

TEST_F(VariantAdapter, RowsInTheHostsLayouts) {
  // Black and white as Bits1 (0 = black), up to 8 planes as Index8 with the
  // palette, true colour as Rgb24.
  const std::string bw = Write("bw.img", Words({1, 8, 1, 1, 0, 0, 10, 1}, {0x80, 2, 0xC0, 0x40}));
  ImgVariantSource mono(bw);
  EXPECT_EQ(mono.Info().kind, PixelKind::Bits1);
  // A pixel size of 0 is passed on as an unknown resolution, 0 dpi, instead of being divided by.
  EXPECT_EQ(mono.Info().dpiX, 0);
  Bytes row(RowBytes(mono.Info()));
  mono.ReadRow(row.data());
  // In the file a set bit is index 1, here black, so the bits are turned over: C0 becomes 3F. In
  // the second byte two pixels count, white then black, which gives 80; the six bits past the
  // width stay 0.
  EXPECT_EQ(row, (Bytes{0x3F, 0x80}));

  const std::string inv =
      Write("inv.img", Concat({Ximg(1, 1, 8, 1, {0, 0, 0, 1000, 1000, 1000}), {0x80, 1, 0x0F}}));
  ImgVariantSource inverse(inv);
  EXPECT_EQ(inverse.Info().kind, PixelKind::Bits1);
  Bytes one(1);
  inverse.ReadRow(one.data());
  // With black at index 0 and white at index 1 the file's bits already mean what Bits1 means and
  // pass unchanged. The colours decide on the inversion, not the plane count.
  EXPECT_EQ(one, Bytes{0x0F}); // index 1 is white here

  const std::string x2 =
      Write("x2.img", Concat({Ximg(2, 1, 4, 1, {1000, 0, 0, 0, 1000, 0, 0, 0, 1000, 500, 500, 500}),
                              {0x80, 1, 0x50, 0x80, 1, 0x30}}));
  ImgVariantSource indexed(x2);
  EXPECT_EQ(indexed.Info().kind, PixelKind::Index8);
  ASSERT_EQ(indexed.Info().palette.size(), 4u);
  EXPECT_EQ(indexed.Info().palette[3], (Rgb{128, 128, 128}));
  Bytes four(4);
  indexed.ReadRow(four.data());
  // Plane 0 reads 0101 and plane 1 reads 0011 from the left, plane 0 being the low bit, which
  // gives 0, 1, 2, 3.
  EXPECT_EQ(four, (Bytes{0, 1, 2, 3}));
  // The pixel size is in micrometres and an inch has 25,400 of them: 25,400 / 85 = 298.8235.
  EXPECT_NEAR(indexed.Info().dpiX, 298.8235, 1e-4);

  // Two pixels are padded to 8, so 0x12, a solid run of 18 zero bytes, stands for the six pixels
  // that the host does not get.
  const std::string tc =
      Write("tc.img", Concat({Ximg(24, 3, 2, 1), BitString({1, 2, 3, 4, 5, 6}), {0x12}}));
  ImgVariantSource colour(tc);
  EXPECT_EQ(colour.Info().kind, PixelKind::Rgb24);
  Bytes six(6);
  colour.ReadRow(six.data());
  EXPECT_EQ(six, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(VariantAdapter, RefusalsAndStopsInWords) {
  try {
    // A refusal comes out of the constructor as an exception, so there is no half-open source to
    // read from.
    ImgVariantSource refused(Write("x12.img", Ximg(12, 2, 8, 1)));
    FAIL() << "a 12-plane XIMG was opened";
  } catch (const ImageError& e) {
    EXPECT_STREQ(e.what(), "XIMG with 12 planes is not supported");
  }
  ImgVariantSource cut(Write("cut.img", Words({1, 8, 1, 1, 85, 85, 8, 3}, {0x81})));
  Bytes row(1);
  // The row before the break is delivered normally. The error waits until the caller asks for a
  // row that is not there.
  cut.ReadRow(row.data());
  try {
    cut.ReadRow(row.data());
    FAIL() << "read past the end";
  } catch (const ImageError& e) {
    EXPECT_STREQ(e.what(), "the read stopped at line 1 of 3: the file ends before the image is "
                           "complete (after 17 bytes, where a record should start)");
  }
  // The progress stays readable after the exception, so a caller can still learn how many rows it
  // has and why there are no more.
  EXPECT_EQ(cut.Progress().rows, 1u);
  EXPECT_EQ(cut.Progress().stop, imgvariant::StopReason::FileEnded);
}

TEST_F(VariantAdapter, InfoOfAFile) {
  // Describing a file reports a refusal in its result instead of throwing as the source does. Six
  // bytes are also too few for the fixed words, but the header length is checked first and is what
  // the refusal names.
  const VariantFacts refused = DescribeVariant(Write("short.img", Words({1, 3, 1})));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.refusal, "not an IMG file: the header length is 3 words");
  const Bytes rgb = Picture(20, 2);
  const VariantFacts facts = DescribeVariant(Write(
      "x24.img", Concat({Ximg(24, 3, 20, 2), ChunkyRecords(rgb, 20, 2, 16, [](const uint8_t* p) {
                           return Bytes{p[0], p[1], p[2]};
                         })})));
  ASSERT_TRUE(facts.ok);
  std::map<std::string, std::string> lines;
  for (const auto& [label, value] : VariantInfoLines(facts.description)) lines[label] = value;
  // Looking up a label that is missing gives an empty string, so a renamed label shows up as a
  // failed comparison.
  EXPECT_EQ(lines["header"], "XIMG");
  EXPECT_EQ(lines["header length"], "11 words (22 bytes)");
  EXPECT_EQ(lines["planes"], "24");
  EXPECT_EQ(lines["rows"], "chunky R, G, B bytes");
  EXPECT_EQ(lines["palette"], "none (direct colour)");
  // The wording follows the decision: the records chose here, whereas the read-once test gets the
  // assumed wording.
  EXPECT_EQ(lines["padding"], "16 pixels (chosen by the records)");
  EXPECT_EQ(lines["pixel size"], "85 x 85 micrometres (298.82 x 298.82 dpi)");
}

} // namespace
