// The gdk-pixbuf loader's decoding without gdk-pixbuf: the header check and
// its three kinds of failure, rows written through a canvas as the host
// reader reads them, the buffer of a file fed in pieces, and the mutation
// pass (every byte of a few small files changed, every cut) with the host
// reader as the oracle of what must succeed.
#include "gem_decode.h"
#include "support/mutations.h"
#include "variant_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace vtest;
using gempixbuf::Failure;

// Pixels in a block of exactly their size (an overrun shows under ASan),
// rows `pad` bytes longer than 3 x width; refused above `limit` bytes.
class VectorCanvas : public gempixbuf::Canvas {
public:
  explicit VectorCanvas(size_t pad = 0, size_t limit = 64u << 20) : pad_(pad), limit_(limit) {}
  uint8_t* Allocate(const gempixbuf::Size& size, size_t* stride) override {
    ++calls;
    asked = size;
    *stride = 3 * static_cast<size_t>(size.width) + pad_;
    const uint64_t bytes = static_cast<uint64_t>(*stride) * size.height;
    if (bytes > limit_) return nullptr;
    pixels.reset(new uint8_t[bytes]);
    std::memset(pixels.get(), 0xEE, bytes);
    stride_ = *stride;
    return pixels.get();
  }
  // R, G, B of the rows written, without the padding.
  Bytes Rows(uint32_t rows) const {
    Bytes out;
    for (uint32_t y = 0; y < rows; ++y)
      out.insert(out.end(), pixels.get() + y * stride_,
                 pixels.get() + y * stride_ + 3 * static_cast<size_t>(asked.width));
    return out;
  }
  int calls = 0;
  gempixbuf::Size asked;
  std::unique_ptr<uint8_t[]> pixels;

private:
  size_t pad_, limit_, stride_ = 0;
};

// At the stored size (the host reader's pixels), where the header gives one.
gempixbuf::Outcome DecodeBytes(const Bytes& file, VectorCanvas* canvas) {
  const gempixbuf::HeaderCheck check = gempixbuf::CheckHeader(file.data(), file.size(), true);
  const gempixbuf::Size stored = {check.picture.width, check.picture.height};
  imgvariant::MemorySource source(file.data(), file.size());
  return gempixbuf::Decode(source, *canvas, check.failure == Failure::None ? &stored : nullptr);
}

// A 1-plane file of 12 x 3: a replicated line, a pattern run, a bit string.
Bytes Mono(uint16_t pixelWidth = 372, uint16_t pixelHeight = 372) {
  return Words({1, 8, 1, 2, pixelWidth, pixelHeight, 12, 3},
               Concat({Replicate(2), BitString({0xA5, 0x50}), {0x00, 0x01, 0x3C, 0xC0}}));
}

// A 4-plane XIMG of 9 x 2 with its own palette (16 colours, 0-1000).
Bytes Ximg16() {
  std::vector<uint16_t> palette;
  for (uint16_t i = 0; i < 16; ++i)
    palette.insert(palette.end(), {uint16_t(i * 66), 500, uint16_t(1000 - i * 66)});
  return Concat({Ximg(4, 1, 9, 2, palette),
                 {0x82, 0x00, 0x02, 0x0F, 0x80, 0x02, 0x11, 0x22, 0x02, 0x81, 0x01},
                 {0x00, 0x02, 0x55, 0x82, 0x80, 0x02, 0x12, 0x34, 0x82}});
}

// A 24-plane XIMG of 3 x 2 (chunky R, G, B padded to 8 pixels: 24 bytes a row).
Bytes Chunky24() {
  return Concat({Ximg(24, 3, 3, 2),
                 BitString({10, 20, 30, 40, 50, 60, 70, 80, 90}),
                 {0x0F},
                 {0x00, 0x03, 1, 2, 3},
                 {0x0F}});
}

// A 2-plane file of 16 x 2 under the 0x0080 header of 16 Atari ST palette
// words (25 words).
Bytes StPalette2() {
  return Concat(
      {Words({1,      25,     2, 2, 169, 372, 16, 2, 0x0080, 0x0777, 0x0700, 0x0070, 0x0000,
              0x0123, 0x0456, 0, 0, 0,   0,   0,  0, 0,      0,      0,      0,      0x0777}),
       BitString({0xF0, 0x0F}),
       {0x82},
       {0x02},
       {0x00, 0x01, 0x5A, 0xA5}});
}

TEST(PixbufDecode, RowsAreTheHostReadersColours) {
  const struct {
    const char* name;
    Bytes file;
    uint32_t xDpi, yDpi;
  } cases[] = {
      {"1 plane", Mono(), 68, 68},
      {"XIMG palette", Ximg16(), 299, 299},
      {"24 planes", Chunky24(), 299, 299},
      {"ST palette", StPalette2(), 150, 68},
      {"pixel size 0 x 169", Mono(0, 169), 0, 150},
      {"pixel of 2,835 micrometres", Mono(2835, 2835), 9, 9},
      {"pixel of 65,535 micrometres", Mono(65535, 65535), 1, 1},
  };
  for (const auto& c : cases) {
    const Decoded want = Decode(c.file);
    ASSERT_TRUE(want.ok && want.progress.complete) << c.name << ": " << want.refusal;
    for (size_t pad : {0, 1, 7}) {
      VectorCanvas canvas(pad);
      const gempixbuf::Outcome out = DecodeBytes(c.file, &canvas);
      ASSERT_EQ(out.failure, Failure::None) << c.name << ": " << out.message;
      EXPECT_EQ(canvas.calls, 1);
      EXPECT_EQ(out.rows, want.d.height);
      EXPECT_EQ(out.picture.width, want.d.width);
      EXPECT_EQ(out.picture.xDpi, c.xDpi) << c.name;
      EXPECT_EQ(out.picture.yDpi, c.yDpi) << c.name;
      EXPECT_TRUE(SameBytes(canvas.Rows(out.rows), RgbOf(want))) << c.name << ", padding " << pad;
    }
  }
}

TEST(PixbufDecode, ASourceThatCannotGoBackStillReads) {
  for (const Bytes& file : {Mono(), Ximg16(), Chunky24(), StPalette2()}) {
    const gempixbuf::HeaderCheck check = gempixbuf::CheckHeader(file.data(), file.size(), true);
    const gempixbuf::Size stored = {check.picture.width, check.picture.height};
    OnceSource source(file);
    VectorCanvas canvas;
    const gempixbuf::Outcome out = gempixbuf::Decode(source, canvas, &stored);
    ASSERT_EQ(out.failure, Failure::None) << out.message;
    EXPECT_TRUE(SameBytes(canvas.Rows(out.rows), RgbOf(Decode(file, false))));
  }
}

TEST(PixbufDecode, RefusalsByKindAndInWords) {
  Bytes cutXimg = Ximg16();
  cutXimg.resize(40); // inside its 59-word header
  const Bytes mono = Mono();
  const struct {
    const char* name;
    Bytes file;
    Failure failure;
    const char* words;
    bool allocates = false; // a stop in the data, after the pixels were had
  } cases[] = {
      {"empty", {}, Failure::NotReadable, "shorter than any header"},
      {"10 bytes", Bytes(mono.begin(), mono.begin() + 10), Failure::NotReadable,
       "ends inside its 8-word header"},
      {"text",
       Bytes{'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'},
       Failure::NotReadable, "not an IMG file: the version word is"},
      {"7-word header", Words({1, 7, 1, 2, 85, 85, 8, 1}), Failure::NotReadable,
       "the header length is 7 words"},
      {"no planes", Words({1, 8, 0, 2, 85, 85, 8, 1}), Failure::NotReadable,
       "the planes word is 0"},
      {"XIMG of 12 planes", Concat({Ximg(12, 1, 8, 1), Bytes(20, 0x80)}), Failure::NotReadable,
       "XIMG with 12 planes is not supported"},
      // The codec's words and kind for a header cut short.
      {"header cut", cutXimg, Failure::NotReadable, "the file ends inside its 59-word header"},
      {"no width", Words({1, 8, 1, 2, 85, 85, 0, 4}), Failure::Corrupt, "0 x 4 pixels"},
      {"no height", Words({1, 8, 1, 2, 85, 85, 4, 0}), Failure::Corrupt, "4 x 0 pixels"},
      {"cut data", Bytes(mono.begin(), mono.end() - 3), Failure::Corrupt,
       "the image stops after 2 of 3 rows: the file ends before the image is complete", true},
      {"replication inside a line",
       Words({1, 8, 1, 1, 85, 85, 16, 2}, {0x81, 0x00, 0x00, 0xFF, 0x02, 0x81, 0x81, 0x81}),
       Failure::Corrupt, "the image stops after 0 of 2 rows: damaged data at byte 17", true},
  };
  for (const auto& c : cases) {
    VectorCanvas canvas;
    const gempixbuf::Outcome out = DecodeBytes(c.file, &canvas);
    EXPECT_EQ(out.failure, c.failure) << c.name << ": " << out.message;
    EXPECT_NE(out.message.find(c.words), std::string::npos)
        << c.name << ": have '" << out.message << "', want '" << c.words << "'";
    // Refused before any memory for pixels is asked for.
    EXPECT_EQ(canvas.calls, c.allocates ? 1 : 0) << c.name;
  }
}

TEST(PixbufDecode, NoMemoryForThePixels) {
  // Within the loader's limit, but more than the canvas can have.
  const Bytes file = Words({1, 8, 1, 2, 85, 85, 4000, 4000}, {0x00, 0x00, 0xFF, 0xFF});
  VectorCanvas canvas(0, 4u << 20);
  const gempixbuf::Outcome out = DecodeBytes(file, &canvas);
  EXPECT_EQ(out.failure, Failure::NoMemory);
  EXPECT_EQ(out.message, "not enough memory for a picture of 4000 x 4000 pixels");
  EXPECT_EQ(out.rows, 0u);
  EXPECT_EQ(canvas.calls, 1);
  EXPECT_EQ(canvas.asked.width, 4000u);
}

// A 1-plane file of 65,535 x 65,535 in 26 bytes: one scan line of stripes
// (bytes 0xF0) replicated 255 times, then the file ends.
Bytes Huge() {
  return Words({1, 8, 1, 2, 85, 85, 65535, 65535}, {0x00, 0x00, 0xFF, 0xFF, 0x80, 0x01, 0xF0});
}

TEST(PixbufDecode, PicturesBeyondTheLimitOnlyAtASizeAskedFor) {
  const struct {
    uint32_t width, height;
    bool made;
  } sizes[] = {
      {9000, 9942, true},  // 268,434,000 bytes of rows: within 256 MiB
      {9000, 9943, false}, // 27,000 more
      {30000, 30000, false}, {65535, 65535, false}, {1, 65535, true},
      {1000000, 1, true},    {1000001, 1, false}, // rows of sums 44 MB long for a picture of 3 MB
  };
  for (const auto& c : sizes) {
    std::string words;
    const Failure f = gempixbuf::CheckSize({c.width, c.height}, &words);
    EXPECT_EQ(f, c.made ? Failure::None : Failure::NoMemory) << c.width << " x " << c.height;
  }
  // Whole, the huge picture is refused with its sentence before any memory
  // is asked for; at a small size it is made, from the rows that arrive.
  VectorCanvas whole;
  const Bytes file = Huge();
  imgvariant::MemorySource all(file.data(), file.size());
  gempixbuf::Outcome out = gempixbuf::Decode(all, whole);
  EXPECT_EQ(out.failure, Failure::NoMemory);
  EXPECT_EQ(out.message,
            "a picture of 65535 x 65535 pixels needs 12288 MiB, more than the loader's "
            "limit of 256 MiB: it is shown only at a smaller size asked for, as "
            "thumbnailers ask");
  EXPECT_EQ(whole.calls, 0);
  VectorCanvas small;
  const gempixbuf::Size thumb = {128, 128};
  all.Rewind();
  out = gempixbuf::Decode(all, small, &thumb);
  EXPECT_EQ(small.calls, 1);
  EXPECT_EQ(small.asked.width, 128u);
  // The file holds 255 of its rows: the first output rows are made.
  EXPECT_EQ(out.failure, Failure::Corrupt);
  EXPECT_EQ(out.rows, 0u); // 255 rows are less than the 512 of an output row
}

// A 4 x 2 black-and-white picture (1 is black): rows 1010 and 1100.
Bytes FourByTwo() {
  return Words({1, 8, 1, 1, 85, 85, 4, 2}, {0x80, 0x01, 0xA0, 0x80, 0x01, 0xC0});
}

TEST(PixbufDecode, TheSizeAskedForAveragesThePixelsThatFallIntoEach) {
  const struct {
    gempixbuf::Size size;
    std::vector<uint8_t> grey; // the output's grey levels, row by row
  } cases[] = {
      {{2, 1}, {64, 191}},                // 3 of 4 black, then 3 of 4 white
      {{1, 1}, {128}},                    // half and half, rounded up
      {{4, 1}, {0, 128, 128, 255}},       // the two rows averaged
      {{2, 2}, {128, 128, 0, 255}},       // the columns paired
      {{3, 2}, {0, 255, 128, 0, 0, 255}}, // columns 0, 1 and 2-3
      {{8, 2}, {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255}}, // grown: nearest
      {{4, 3}, {0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}}, // grown: rows 0, 1, 1
  };
  const Bytes file = FourByTwo();
  for (const auto& c : cases) {
    VectorCanvas canvas(3);
    imgvariant::MemorySource source(file.data(), file.size());
    const gempixbuf::Outcome out = gempixbuf::Decode(source, canvas, &c.size);
    ASSERT_EQ(out.failure, Failure::None) << out.message;
    EXPECT_EQ(out.rows, c.size.height);
    Bytes want;
    for (uint8_t g : c.grey) want.insert(want.end(), {g, g, g});
    EXPECT_TRUE(SameBytes(canvas.Rows(out.rows), want)) << c.size.width << " x " << c.size.height;
  }
}

TEST(PixbufDecode, NonSquarePixelsShowSquare) {
  // Pixels of 169 x 372 micrometres: the height grows by 2.2, nearest row,
  // as gemimg's --square; the stored size stays in the picture.
  const Bytes file = Words({1, 8, 1, 1, 169, 372, 4, 2}, {0x80, 0x01, 0xA0, 0x80, 0x01, 0xC0});
  VectorCanvas canvas;
  imgvariant::MemorySource source(file.data(), file.size());
  const gempixbuf::Outcome out = gempixbuf::Decode(source, canvas);
  ASSERT_EQ(out.failure, Failure::None) << out.message;
  EXPECT_EQ(out.size.width, 4u);
  EXPECT_EQ(out.size.height, 4u); // 2 x 2.2, rounded
  EXPECT_EQ(out.picture.width, 4u);
  EXPECT_EQ(out.picture.height, 2u);
  EXPECT_EQ(out.picture.xDpi, 150u);
  EXPECT_EQ(out.picture.yDpi, 68u);
  EXPECT_EQ(out.picture.shownDpi, 150u);
  Bytes want;
  for (uint8_t g : {0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255})
    want.insert(want.end(), {g, g, g});
  EXPECT_TRUE(SameBytes(canvas.Rows(out.rows), want));
  // Wider than tall grows the width; square and unknown sizes stay.
  const struct {
    uint16_t pw, ph, storedHeight;
    uint32_t width, height;
  } sizes[] = {{372, 169, 2, 9, 2},
               {85, 85, 2, 4, 2},
               {0, 372, 2, 4, 2},
               // 65,532 times as tall: more than 1,000,000 rows, so left as stored
               {1, 65535, 20, 4, 20}};
  for (const auto& c : sizes) {
    const Bytes f = Words({1, 8, 1, 1, c.pw, c.ph, 4, c.storedHeight}, {});
    const gempixbuf::HeaderCheck check = gempixbuf::CheckHeader(f.data(), f.size(), true);
    EXPECT_EQ(check.picture.shown.width, c.width) << c.pw << " x " << c.ph;
    EXPECT_EQ(check.picture.shown.height, c.height) << c.pw << " x " << c.ph;
  }
}

TEST(PixbufDecode, TheHeaderCheckWaitsForTheWholeHeader) {
  // Fed a byte at a time, a 59-word XIMG header is checked once its 118
  // bytes are in; a shorter file that has ended is checked as it is.
  const Bytes file = Ximg16();
  gempixbuf::ChunkBuffer buffer;
  gempixbuf::HeaderCheck check;
  for (size_t n = 0; n < file.size(); ++n) {
    const bool ready = gempixbuf::CheckBufferedHeader(buffer, false, &check);
    ASSERT_EQ(ready, n >= 118) << n;
    if (ready) break;
    buffer.Append(&file[n], 1);
  }
  EXPECT_EQ(check.failure, Failure::None) << check.message;
  EXPECT_EQ(check.picture.width, 9u);
  gempixbuf::ChunkBuffer cut;
  cut.Append(file.data(), 30);
  ASSERT_TRUE(gempixbuf::CheckBufferedHeader(cut, true, &check));
  EXPECT_EQ(check.failure, Failure::NotReadable);
  EXPECT_EQ(check.message, "not an IMG file: the file ends inside its 59-word header");
}

TEST(PixbufDecode, AHeaderCutShortIsReadNoFurtherThanItsBytes) {
  // Each cut in a block of exactly its size: a look beyond shows under ASan
  // (the parser reads a ninth word and an extension's magic at fixed places).
  const Bytes ximg = Ximg16();
  for (size_t n = 16; n < 24; ++n) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
    std::memcpy(bytes.get(), ximg.data(), n);
    const gempixbuf::HeaderCheck check = gempixbuf::CheckHeader(bytes.get(), n, false);
    EXPECT_EQ(check.failure, Failure::NotReadable) << n;
    EXPECT_EQ(check.message, "not an IMG file: the file ends inside its 59-word header") << n;
  }
}

TEST(PixbufDecode, TheChunkBufferHoldsTheFileAsFed) {
  Bytes file(3 * gempixbuf::ChunkBuffer::BlockBytes + 123);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + i / 251);
  gempixbuf::ChunkBuffer buffer;
  // Pieces across the block ends, and empty ones.
  for (size_t at = 0, piece = 0; at < file.size(); piece = (piece * 31 + 17) % 70001) {
    const size_t n = std::min(piece, file.size() - at);
    buffer.Append(file.data() + at, n);
    at += n;
  }
  ASSERT_EQ(buffer.Size(), file.size());
  for (size_t offset : {size_t{0}, size_t{65535}, size_t{65536}, file.size() - 1, file.size()}) {
    Bytes out(100000, 0);
    const size_t got = buffer.CopyOut(offset, out.data(), out.size());
    EXPECT_EQ(got, std::min(out.size(), file.size() - offset));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(got),
                           file.begin() + static_cast<long>(offset)));
  }
  gempixbuf::ChunkSource source(buffer);
  Bytes all(file.size() + 10);
  EXPECT_EQ(source.Read(all.data(), all.size()), file.size());
  EXPECT_TRUE(source.Rewind());
  EXPECT_EQ(source.Read(all.data(), 5), 5u);
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + 5, file.begin()));
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0u);
}

// What must hold for any input: the host reader is the oracle. The loader
// gives a picture exactly when the reader reads the file whole, and then
// the reader's colours; otherwise a failure in words, rows only for a stop.
void ExpectAsTheReader(const Bytes& file, const std::string& what) {
  VectorCanvas canvas(0, 4u << 20);
  const gempixbuf::Outcome out = DecodeBytes(file, &canvas);
  ASSERT_LE(canvas.calls, 1) << what;
  if (out.failure == Failure::NoMemory) return; // a mutated size beyond the canvas
  const Decoded want = Decode(file);
  const bool whole = want.ok && want.progress.complete && want.d.width && want.d.height;
  if (out.failure == Failure::None) {
    ASSERT_TRUE(whole) << what;
    EXPECT_EQ(out.rows, want.d.height) << what;
    EXPECT_TRUE(SameBytes(canvas.Rows(out.rows), RgbOf(want))) << what;
    return;
  }
  EXPECT_FALSE(whole) << what << ": " << out.message;
  EXPECT_FALSE(out.message.empty()) << what;
  if (canvas.calls == 0) {
    EXPECT_EQ(out.rows, 0u) << what;
  }
  if (out.rows > 0) {
    EXPECT_TRUE(SameBytes(canvas.Rows(out.rows), RgbOf(want))) << what;
  }
}

TEST(PixbufDecode, EveryByteChangedAndEveryCut) {
  for (const Bytes& original : {Mono(), Ximg16(), Chunky24(), StPalette2()}) {
    mutations::Pass(original, mutations::ByteValues | mutations::Cuts, ExpectAsTheReader);
  }
}

} // namespace
