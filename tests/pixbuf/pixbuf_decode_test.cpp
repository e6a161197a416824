// The gdk-pixbuf loader's decoding without gdk-pixbuf: the header check and
// its three kinds of failure, rows written through a canvas as the host
// reader reads them, the buffer of a file fed in pieces, and the mutation
// pass (every byte of a few small files changed, every cut) with the host
// reader as the oracle of what must succeed.
#include "gem_decode.h"
#include "variant_support.h"
#include "support/mutations.h"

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
  uint8_t* Allocate(const gempixbuf::Picture& picture, size_t* stride) override {
    ++calls;
    asked = picture;
    *stride = 3 * static_cast<size_t>(picture.width) + pad_;
    const uint64_t bytes = static_cast<uint64_t>(*stride) * picture.height;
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
  gempixbuf::Picture asked;
  std::unique_ptr<uint8_t[]> pixels;

private:
  size_t pad_, limit_, stride_ = 0;
};

gempixbuf::Outcome DecodeBytes(const Bytes& file, VectorCanvas* canvas) {
  imgvariant::MemorySource source(file.data(), file.size());
  return gempixbuf::Decode(source, *canvas);
}

// A 1-plane file of 12 x 3: a replicated line, a pattern run, a bit string.
Bytes Mono(uint16_t pixelWidth = 372, uint16_t pixelHeight = 372) {
  return Words({1, 8, 1, 2, pixelWidth, pixelHeight, 12, 3},
               Concat({Replicate(2), BitString({0xA5, 0x50}), {0x00, 0x01, 0x3C, 0xC0}}));
}

// A 4-plane XIMG of 9 x 2 with its own palette (16 colours, 0-1000).
Bytes Ximg16() {
  std::vector<uint16_t> palette;
  for (uint16_t i = 0; i < 16; ++i) palette.insert(palette.end(), {uint16_t(i * 66), 500, uint16_t(1000 - i * 66)});
  return Concat({Ximg(4, 1, 9, 2, palette),
                 {0x82, 0x00, 0x02, 0x0F, 0x80, 0x02, 0x11, 0x22, 0x02, 0x81, 0x01},
                 {0x00, 0x02, 0x55, 0x82, 0x80, 0x02, 0x12, 0x34, 0x82}});
}

// A 24-plane XIMG of 3 x 2 (chunky R, G, B padded to 8 pixels: 24 bytes a row).
Bytes Chunky24() {
  return Concat({Ximg(24, 3, 3, 2),
                 BitString({10, 20, 30, 40, 50, 60, 70, 80, 90}), {0x0F},
                 {0x00, 0x03, 1, 2, 3}, {0x0F}});
}

// A 2-plane file of 16 x 2 under the 0x0080 header of 16 Atari ST palette
// words (25 words).
Bytes StPalette2() {
  return Concat({Words({1, 25, 2, 2, 169, 372, 16, 2, 0x0080, 0x0777, 0x0700, 0x0070, 0x0000, 0x0123,
                        0x0456, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0777}),
                 BitString({0xF0, 0x0F}), {0x82}, {0x02}, {0x00, 0x01, 0x5A, 0xA5}});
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
    OnceSource source(file);
    VectorCanvas canvas;
    const gempixbuf::Outcome out = gempixbuf::Decode(source, canvas);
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
      {"text", Bytes{'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'},
       Failure::NotReadable, "not an IMG file: the version word is"},
      {"7-word header", Words({1, 7, 1, 2, 85, 85, 8, 1}), Failure::NotReadable,
       "the header length is 7 words"},
      {"no planes", Words({1, 8, 0, 2, 85, 85, 8, 1}), Failure::NotReadable, "the planes word is 0"},
      {"XIMG of 12 planes", Concat({Ximg(12, 1, 8, 1), Bytes(20, 0x80)}), Failure::NotReadable,
       "XIMG with 12 planes is not supported"},
      {"header cut", cutXimg, Failure::Corrupt, "the file ends inside its 59-word header, after 40 bytes"},
      {"no width", Words({1, 8, 1, 2, 85, 85, 0, 4}), Failure::Corrupt, "0 x 4 pixels"},
      {"no height", Words({1, 8, 1, 2, 85, 85, 4, 0}), Failure::Corrupt, "4 x 0 pixels"},
      {"cut data", Bytes(mono.begin(), mono.end() - 3), Failure::Corrupt,
       "the image stops after 2 of 3 rows: the file ends before the image is complete", true},
      {"replication inside a line", Words({1, 8, 1, 1, 85, 85, 16, 2}, {0x81, 0x00, 0x00, 0xFF, 0x02, 0x81, 0x81, 0x81}),
       Failure::Corrupt, "the image stops after 0 of 2 rows: damaged data at byte 17", true},
  };
  for (const auto& c : cases) {
    VectorCanvas canvas;
    const gempixbuf::Outcome out = DecodeBytes(c.file, &canvas);
    EXPECT_EQ(out.failure, c.failure) << c.name << ": " << out.message;
    EXPECT_NE(out.message.find(c.words), std::string::npos) << c.name << ": have '" << out.message
                                                            << "', want '" << c.words << "'";
    // Refused before any memory for pixels is asked for.
    EXPECT_EQ(canvas.calls, c.allocates ? 1 : 0) << c.name;
  }
}

TEST(PixbufDecode, NoMemoryForThePixels) {
  // The format's largest picture, whose 12.9 GB the canvas refuses.
  const Bytes file = Words({1, 8, 1, 2, 85, 85, 65535, 65535}, {0x00, 0x00, 0xFF, 0xFF});
  VectorCanvas canvas;
  const gempixbuf::Outcome out = DecodeBytes(file, &canvas);
  EXPECT_EQ(out.failure, Failure::NoMemory);
  EXPECT_EQ(out.message, "not enough memory for a picture of 65535 x 65535 pixels");
  EXPECT_EQ(out.rows, 0u);
  EXPECT_EQ(canvas.calls, 1);
  EXPECT_EQ(canvas.asked.width, 65535u);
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
  EXPECT_EQ(check.failure, Failure::Corrupt);
  EXPECT_EQ(check.message, "the file ends inside its 59-word header, after 30 bytes");
}

TEST(PixbufDecode, AHeaderCutShortIsReadNoFurtherThanItsBytes) {
  // Each cut in a block of exactly its size: a look beyond shows under ASan
  // (the parser reads a ninth word and an extension's magic at fixed places).
  const Bytes ximg = Ximg16();
  for (size_t n = 16; n < 24; ++n) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
    std::memcpy(bytes.get(), ximg.data(), n);
    const gempixbuf::HeaderCheck check = gempixbuf::CheckHeader(bytes.get(), n, false);
    EXPECT_EQ(check.failure, Failure::Corrupt) << n;
    EXPECT_EQ(check.picture.width, 9u) << n;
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
