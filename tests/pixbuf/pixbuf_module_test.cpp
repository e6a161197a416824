// The gdk-pixbuf module through its own entry points, as gdk-pixbuf calls
// them (fill_info, fill_vtable, then load or begin, increments, stop), on
// a real GdkPixbuf but without a loaders cache or a MIME database: every
// corpus file by both paths and in pieces of several sizes, the options,
// the callbacks' order, the size-only convention, errors and their codes,
// and the signature against the MIME rule's cases.
#include "pixbuf_module.h"
#include "support/corpus.h"
#include "variant_support.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using namespace vtest;

const GdkPixbufModule& Module() {
  static GdkPixbufModule module = [] {
    GdkPixbufModule m;
    std::memset(&m, 0, sizeof m);
    fill_vtable(&m);
    return m;
  }();
  return module;
}

GdkPixbufFormat Info() {
  GdkPixbufFormat info;
  std::memset(&info, 0, sizeof info);
  fill_info(&info);
  return info;
}

// A pixbuf's pixels as R, G, B rows without padding.
Bytes PixelsOf(GdkPixbuf* pixbuf) {
  Bytes out;
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < h; ++y)
    out.insert(out.end(), pixels + y * stride, pixels + y * stride + 3 * w);
  return out;
}

std::string Option(GdkPixbuf* pixbuf, const char* key) {
  const gchar* value = gdk_pixbuf_get_option(pixbuf, key);
  return value ? value : "-";
}

struct Result {
  GdkPixbuf* pixbuf = nullptr;
  GError* error = nullptr;
  ~Result() {
    if (pixbuf) g_object_unref(pixbuf);
    if (error) g_error_free(error);
  }
  int Code() const { return error && error->domain == GDK_PIXBUF_ERROR ? error->code : -1; }
  std::string Message() const { return error ? error->message : ""; }
};

// gdk_pixbuf_new_from_file's way: load from a FILE*.
void LoadWhole(const Bytes& file, Result* out) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::rewind(f);
  out->pixbuf = Module().load(f, &out->error);
  std::fclose(f);
}

// GdkPixbufLoader's way, with what the callbacks saw.
struct Calls {
  int size = 0, prepared = 0, updated = 0;
  int width = 0, height = 0;
  bool askSizeOnly = false;        // answer the size with 0 x 0, as gdk_pixbuf_get_file_info does
  int askWidth = 0, askHeight = 0; // else answer this size, when set
  bool preparedAfterSize = true;
  int updatedRows = 0;
  GdkPixbuf* pixbuf = nullptr;
  ~Calls() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

void SizeFunc(gint* width, gint* height, gpointer data) {
  Calls* calls = static_cast<Calls*>(data);
  ++calls->size;
  calls->width = *width;
  calls->height = *height;
  if (calls->askSizeOnly) *width = *height = 0;
  if (calls->askWidth) *width = calls->askWidth, *height = calls->askHeight;
}

void PreparedFunc(GdkPixbuf* pixbuf, GdkPixbufAnimation* anim, gpointer data) {
  Calls* calls = static_cast<Calls*>(data);
  ++calls->prepared;
  EXPECT_EQ(anim, nullptr);
  calls->preparedAfterSize = calls->size == 1;
  if (!calls->pixbuf) calls->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void UpdatedFunc(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  Calls* calls = static_cast<Calls*>(data);
  ++calls->updated;
  EXPECT_EQ(pixbuf, calls->pixbuf);
  EXPECT_EQ(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_EQ(width, gdk_pixbuf_get_width(pixbuf));
  calls->updatedRows += height;
}

// Returns whether the increments all succeeded; the stop's result in *stopped.
bool LoadInPieces(const Bytes& file, size_t piece, Calls* calls, Result* out, bool* stopped) {
  gpointer context = Module().begin_load(SizeFunc, PreparedFunc, UpdatedFunc, calls, &out->error);
  EXPECT_NE(context, nullptr);
  bool fed = true;
  for (size_t at = 0; at < file.size() && fed; at += piece) {
    const size_t n = std::min(piece, file.size() - at);
    fed = Module().load_increment(context, file.data() + at, static_cast<guint>(n), &out->error);
    EXPECT_EQ(fed, out->error == nullptr);
  }
  // As GdkPixbufLoader does: after a failed increment, a stop without an error.
  *stopped = Module().stop_load(context, fed ? &out->error : nullptr);
  EXPECT_EQ(*stopped && fed, out->error == nullptr);
  if (calls->pixbuf) out->pixbuf = GDK_PIXBUF(g_object_ref(calls->pixbuf));
  return fed;
}

std::string DpiOf(uint16_t micrometres) {
  if (micrometres == 0) return "-";
  return std::to_string(std::max(1, (25400 + micrometres / 2) / micrometres));
}

// gemimg's --square: the axis of the larger pixels grows by the ratio of
// the dots per inch (to 4 decimals), rounded; the picture's dpi is the
// larger one.
struct Square {
  int width, height;
  std::string dpi;
};
Square SquareOf(const imgvariant::Description& d) {
  if (!d.pixelWidth || !d.pixelHeight) {
    const std::string x = DpiOf(d.pixelWidth), y = DpiOf(d.pixelHeight);
    return {int(d.width), int(d.height), x == y ? x : "-"};
  }
  auto dpi = [](uint16_t um) { return ((254000000u + um / 2u) / um) / 10000.0; };
  const double x = dpi(d.pixelWidth), y = dpi(d.pixelHeight), most = std::max(x, y);
  auto grown = [](uint32_t side, double f) {
    return std::max<int>(side, int(std::round(side * f)));
  };
  return {grown(d.width, most / x), grown(d.height, most / y), std::to_string(std::lround(most))};
}

// R, G, B rows of width x height taken from the nearest stored pixel.
Bytes Nearest(const Bytes& rgb, uint32_t w, uint32_t h, int width, int height) {
  Bytes out;
  auto from = [](uint64_t i, uint64_t stored, uint64_t to) {
    return (2 * i + 1) * stored / (2 * to);
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t at = 3 * (from(y, h, height) * w + from(x, w, width));
      out.insert(out.end(), rgb.begin() + at, rgb.begin() + at + 3);
    }
  return out;
}

// Each corpus file (a test of its own, see support/corpus.h).
class PixbufCorpusFile : public ::testing::TestWithParam<std::string> {};

TEST_P(PixbufCorpusFile, ByBothPathsAsTheHostReaderReadsIt) {
  {
    const std::string& name = GetParam();
    const Bytes file = ReadBytes(corpus::Path(name));
    ASSERT_FALSE(file.empty()) << "cannot read " << corpus::Path(name);
    const Decoded want = Decode(file);
    ASSERT_TRUE(want.ok && want.progress.complete) << name;
    const Bytes rgb = RgbOf(want);
    const Square square = SquareOf(want.d);
    const Bytes shown = Nearest(rgb, want.d.width, want.d.height, square.width, square.height);
    const std::string xDpi = DpiOf(want.d.pixelWidth), yDpi = DpiOf(want.d.pixelHeight);
    const int w = static_cast<int>(want.d.width), h = static_cast<int>(want.d.height);

    // Whole: square pixels, the stored size and pixel size in the options.
    Result whole;
    LoadWhole(file, &whole);
    ASSERT_NE(whole.pixbuf, nullptr) << name << ": " << whole.Message();
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(whole.pixbuf));
    EXPECT_EQ(gdk_pixbuf_get_width(whole.pixbuf), square.width) << name;
    EXPECT_EQ(gdk_pixbuf_get_height(whole.pixbuf), square.height) << name;
    EXPECT_TRUE(SameBytes(PixelsOf(whole.pixbuf), shown)) << name;
    EXPECT_EQ(Option(whole.pixbuf, "x-dpi"), square.dpi == "-" ? xDpi : square.dpi) << name;
    EXPECT_EQ(Option(whole.pixbuf, "y-dpi"), square.dpi == "-" ? yDpi : square.dpi) << name;
    EXPECT_EQ(Option(whole.pixbuf, "gem-stored-width"), std::to_string(w)) << name;
    EXPECT_EQ(Option(whole.pixbuf, "gem-stored-height"), std::to_string(h)) << name;
    EXPECT_EQ(Option(whole.pixbuf, "gem-stored-x-dpi"), xDpi) << name;
    EXPECT_EQ(Option(whole.pixbuf, "gem-stored-y-dpi"), yDpi) << name;

    // In pieces, told the natural size and answering it, or answering the
    // stored size (the pixels as the reader reads them).
    // A byte at a time only for the smaller files: it is slow, not different.
    for (size_t piece : {size_t{1}, size_t{4093}, file.size()}) {
      if (piece == 1 && file.size() > 20000) continue;
      for (bool stored : {false, true}) {
        Calls calls;
        if (stored) calls.askWidth = w, calls.askHeight = h;
        Result pieces;
        bool stopped = false;
        ASSERT_TRUE(LoadInPieces(file, piece, &calls, &pieces, &stopped))
            << name << ": " << pieces.Message();
        ASSERT_TRUE(stopped) << name << " in pieces of " << piece << ": " << pieces.Message();
        EXPECT_EQ(calls.size, 1);
        EXPECT_EQ(calls.width, square.width);
        EXPECT_EQ(calls.height, square.height);
        EXPECT_EQ(calls.prepared, 1);
        EXPECT_TRUE(calls.preparedAfterSize);
        EXPECT_EQ(calls.updatedRows, stored ? h : square.height);
        ASSERT_NE(pieces.pixbuf, nullptr);
        EXPECT_TRUE(SameBytes(PixelsOf(pieces.pixbuf), stored ? rgb : shown))
            << name << " in pieces of " << piece;
        EXPECT_EQ(Option(pieces.pixbuf, "gem-stored-width"), std::to_string(w)) << name;
        EXPECT_EQ(Option(pieces.pixbuf, "x-dpi"), Option(whole.pixbuf, "x-dpi")) << name;
        EXPECT_EQ(Option(pieces.pixbuf, "y-dpi"), Option(whole.pixbuf, "y-dpi")) << name;
      }
    }
  }
}

CORPUS_FILE_TESTS(PixbufCorpusFile);

TEST(PixbufModule, ASizeOfNothingEndsTheLoadWithoutAPicture) {
  // gdk_pixbuf_get_file_info's convention: told 0 x 0, the module holds
  // nothing more and its stop succeeds without a picture.
  const Bytes file = Concat({Words({1, 8, 1, 1, 85, 85, 16, 3}), {0x82, 0x82, 0x82}});
  Calls calls;
  calls.askSizeOnly = true;
  Result out;
  bool stopped = false;
  EXPECT_TRUE(LoadInPieces(file, 16, &calls, &out, &stopped));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls.size, 1);
  EXPECT_EQ(calls.width, 16);
  EXPECT_EQ(calls.prepared, 0);
  EXPECT_EQ(out.error, nullptr);
}

TEST(PixbufModule, DamagedAndForeignFilesGiveTheirErrorAndNoPicture) {
  const Bytes sound = Concat({Words({1, 8, 1, 1, 85, 85, 16, 3}), {0x82, 0x82, 0x82}});
  const struct {
    const char* name;
    Bytes file;
    int code;
    const char* words;
    bool refusedByAnIncrement; // the header is refused as soon as it is in
  } cases[] = {
      {"cut", Bytes(sound.begin(), sound.end() - 2), GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
       "the image stops after 1 of 3 rows: the file ends before the image is complete", false},
      {"XIMG of 12 planes", Concat({vtest::Ximg(12, 1, 8, 1), Bytes(20, 0x80)}),
       GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "XIMG with 12 planes is not supported", true},
      {"PNG", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
       GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not an IMG file: the version word is 35152", false},
      {"empty image", Words({1, 8, 1, 1, 85, 85, 0, 3}), GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
       "the image is 0 x 3 pixels", true},
      {"header cut", Bytes(sound.begin(), sound.begin() + 9), GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
       "ends inside its 8-word header", false},
  };
  for (const auto& c : cases) {
    Result whole;
    LoadWhole(c.file, &whole);
    EXPECT_EQ(whole.pixbuf, nullptr) << c.name;
    EXPECT_EQ(whole.Code(), c.code) << c.name << ": " << whole.Message();
    EXPECT_NE(whole.Message().find(c.words), std::string::npos)
        << c.name << ": " << whole.Message();
    for (size_t piece : {size_t{1}, size_t{5}, c.file.size()}) {
      Calls calls;
      Result pieces;
      bool stopped = true;
      EXPECT_EQ(LoadInPieces(c.file, piece, &calls, &pieces, &stopped), !c.refusedByAnIncrement)
          << c.name;
      EXPECT_FALSE(stopped) << c.name;
      EXPECT_EQ(pieces.Code(), c.code) << c.name;
      EXPECT_EQ(pieces.Message(), whole.Message()) << c.name;
      EXPECT_EQ(calls.prepared, 0) << c.name;
      EXPECT_EQ(pieces.pixbuf, nullptr) << c.name;
    }
  }
}

TEST(PixbufModule, AHugePictureIsMadeAtTheSizeAskedForAndRefusedWhole) {
  // 30,000 x 30,000 pixels (2.5 GiB whole) in 2 scan lines replicated 255
  // times... and then the file ends: the rows it has are enough for the
  // loader to decide, and for the thumbnail's first rows.
  const Bytes file = Concat({Words({1, 8, 1, 1, 85, 85, 30000, 30000}),
                             {0x00, 0x00, 0xFF, 0xFF},
                             Bytes(30, 0x7F),
                             {0x06}});
  const std::string refusal =
      "a picture of 30000 x 30000 pixels needs 2575 MiB, more than the loader's "
      "limit of 256 MiB: it is shown only at a smaller size asked for, as "
      "thumbnailers ask";
  Result whole;
  LoadWhole(file, &whole);
  EXPECT_EQ(whole.pixbuf, nullptr);
  EXPECT_EQ(whole.Code(), GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(whole.Message(), refusal);
  for (int ask : {0, 30000, 128}) {
    Calls calls;
    calls.askWidth = ask, calls.askHeight = ask;
    Result pieces;
    bool stopped = true;
    const bool fed = LoadInPieces(file, 7, &calls, &pieces, &stopped);
    EXPECT_FALSE(stopped) << ask;
    EXPECT_EQ(calls.prepared, 0) << ask;
    if (ask == 128) {
      // Sized: only the file's end stops it.
      EXPECT_TRUE(fed);
      EXPECT_EQ(pieces.Code(), GDK_PIXBUF_ERROR_CORRUPT_IMAGE) << pieces.Message();
      EXPECT_NE(pieces.Message().find("the image stops after 255 of 30000 rows"), std::string::npos)
          << pieces.Message();
    } else {
      // Refused as soon as the size is settled, with the same sentence.
      EXPECT_FALSE(fed) << ask;
      EXPECT_EQ(pieces.Code(), GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY) << ask;
      EXPECT_EQ(pieces.Message(), refusal) << ask;
    }
  }
}

TEST(PixbufModule, TheBytesPastTheImageAreNotKept) {
  // A 16 x 16 picture and then 256 MiB of zeros, fed in pieces of 1 MiB:
  // what the loader holds stays near the picture's own bytes. Measured with
  // glibc's counts, which a sanitizer's allocator does not keep.
  auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // the heap's blocks and the mapped ones
  };
  {
    const size_t before = inUse();
    std::unique_ptr<uint8_t[]> probe(new uint8_t[4u << 20]);
    probe[0] = 1;
    if (inUse() - before < (4u << 20)) GTEST_SKIP() << "mallinfo2 does not count the heap here";
  }
  const Bytes file = Concat({Words({1, 8, 1, 1, 85, 85, 16, 16}), {0x00, 0x00, 0xFF, 16, 0x82}});
  Calls calls;
  Result out;
  gpointer context = Module().begin_load(SizeFunc, PreparedFunc, UpdatedFunc, &calls, &out.error);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(
      Module().load_increment(context, file.data(), static_cast<guint>(file.size()), &out.error));
  const Bytes zeros(1u << 20, 0);
  const size_t before = inUse();
  size_t most = before;
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(Module().load_increment(context, zeros.data(), static_cast<guint>(zeros.size()),
                                        &out.error));
    most = std::max(most, inUse());
  }
  EXPECT_LT(most - before, size_t{1} << 20) << "bytes held past the image";
  ASSERT_TRUE(Module().stop_load(context, &out.error)) << out.Message();
  ASSERT_NE(calls.pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(calls.pixbuf), 16);
  EXPECT_EQ(PixelsOf(calls.pixbuf), Bytes(3 * 16 * 16, 0));
}

// GdkPixbufModulePattern's matching, as gdk-pixbuf does it without GIO.
bool Matches(const GdkPixbufModulePattern& p, const Bytes& bytes) {
  const size_t n = std::strlen(p.prefix);
  if (bytes.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char m = p.mask ? p.mask[i] : ' ';
    const uint8_t b = bytes[i], want = static_cast<uint8_t>(p.prefix[i]);
    if ((m == ' ' && b != want) || (m == '!' && b == want) || (m == 'z' && b != 0) ||
        (m == 'n' && b == 0))
      return false;
  }
  return true;
}

TEST(PixbufModule, TheFormatAndItsSignature) {
  const GdkPixbufFormat info = Info();
  EXPECT_STREQ(info.name, "gem");
  ASSERT_NE(info.mime_types, nullptr);
  EXPECT_STREQ(info.mime_types[0], "image/x-gem");
  EXPECT_EQ(info.mime_types[1], nullptr);
  EXPECT_STREQ(info.extensions[0], "img");
  EXPECT_EQ(info.flags, static_cast<guint32>(GDK_PIXBUF_FORMAT_THREADSAFE));
  EXPECT_EQ(Module().save, nullptr);
  auto matched = [&](const Bytes& bytes) {
    for (const GdkPixbufModulePattern* p = info.signature; p->prefix; ++p) {
      if (std::strlen(p->mask) != std::strlen(p->prefix)) ADD_FAILURE() << "mask length";
      if (Matches(*p, bytes)) return true;
    }
    return false;
  };
  // desktop/gemimg.xml's cases (tests/desktop/mime.sh): every header its
  // rule takes, and the starts of other files it leaves alone. The masks
  // cannot say every bound of the rule; those the header check keeps.
  const struct {
    bool gem;
    Bytes start;
  } cases[] = {
      {true, Words({1, 8, 1, 2, 0x48, 0x48, 16, 16})},
      {true, Words({2, 0x30b, 8, 2, 0x56, 0x56, 0xd9, 0xc8})},
      {true, Words({3, 14, 15, 1, 0x116, 0x116, 0x1e0, 0x190})},
      {true, Words({1, 18, 1, 1, 0x116, 0x116, 0x1e9, 0x1a2})},
      {true, Words({1, 0x3ff, 0x3f, 0xf, 1, 1, 1, 1})},
      {false, Words({0, 8, 1, 2, 0x48, 0x48, 16, 16})},
      {false, Words({4, 8, 1, 2, 0x48, 0x48, 16, 16})},
      {false, Words({0x101, 8, 1, 2, 0x48, 0x48, 16, 16})},
      {false, Words({1, 0x400, 1, 2, 0x48, 0x48, 16, 16})},
      {false, Words({1, 0, 0, 0})},                                        // one version word
      {false, Words({1, 0, 12, 0x80, 3, 0x40, 0x636d, 0x6170})},           // TrueType
      {false, Bytes{0xeb, 0x3c, 0x90, 'm', 'k', 'f', 's', '.', 'f', 'a'}}, // FAT boot sector
      {false, Bytes{0x33, 0xc0, 0x8e, 0xd0, 0xbc, 0x00, 0x7c, 0x8e}},      // MBR boot code
      {false, Bytes(16, 0)},                                               // zeros
      {false, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matched(c.start), c.gem)
        << "header starting " << static_cast<int>(c.start[0]) << " " << static_cast<int>(c.start[1])
        << " " << static_cast<int>(c.start[2]) << " " << static_cast<int>(c.start[3]);
  }
  for (const std::string& name : corpus::AllFiles()) {
    EXPECT_TRUE(matched(ReadBytes(corpus::Path(name)))) << name;
  }
}

} // namespace
