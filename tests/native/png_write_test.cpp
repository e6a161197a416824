// gemimg's PNG output without the corpus: the own deflate encoder's streams
// inflated by zlib (which checks the Adler-32), on data made to reach the
// encoder's edges (a match at the window's farthest distance and one byte
// past it, runs of equal code lengths, chunk and stored-block boundaries);
// and the PNG writer's rows, unfiltered and compared with filters written
// here from the format's definitions (Paeth's ties above all).
#include "gemimg/png_deflate.h"
#include "gemimg/raster.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t Window = 32768;

// The zlib stream inflated, or why zlib refused it: Z_STREAM_END is needed
// (the Adler-32 then matched) and no byte may follow the stream.
struct Inflated {
  bool ok = false;
  std::string why;
  Bytes data;
};

Inflated Inflate(const Bytes& stream) {
  Inflated out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  uint8_t buffer[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.data.insert(out.data.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  out.ok = rc == Z_STREAM_END && z.avail_in == 0;
  out.why = rc == Z_STREAM_END ? (z.avail_in ? "bytes after the stream" : "")
                               : std::string("zlib: ") + (z.msg ? z.msg : std::to_string(rc));
  inflateEnd(&z);
  return out;
}

// The encoder's stream for data written in pieces of the given size.
Bytes Deflate(const Bytes& data, size_t rowStride = 0, size_t piece = 0) {
  std::unique_ptr<IdatCompressor> deflate = MakeFastDeflate(rowStride);
  Bytes stream;
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (size_t at = 0; at < data.size(); at += piece) {
    deflate->Write(data.data() + at, std::min(piece, data.size() - at));
    stream.insert(stream.end(), deflate->Output().begin(), deflate->Output().end());
    deflate->Output().clear();
  }
  deflate->Finish();
  stream.insert(stream.end(), deflate->Output().begin(), deflate->Output().end());
  return stream;
}

// Expects the stream to inflate to exactly the data; returns its size.
size_t RoundTrip(const Bytes& data, const std::string& what, size_t rowStride = 0,
                 size_t piece = 0) {
  const Bytes stream = Deflate(data, rowStride, piece);
  const Inflated back = Inflate(stream);
  EXPECT_TRUE(back.ok) << what << ": " << back.why;
  EXPECT_TRUE(back.data == data) << what << ": " << back.data.size() << " bytes back of "
                                 << data.size();
  return stream.size();
}

Bytes Random(size_t n, uint32_t seed, uint8_t low = 0, uint8_t high = 255) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(low, high);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(byte(random));
  return out;
}

// ---- The encoder ------------------------------------------------------------

TEST(FastDeflate, EmptyAndTinyInputsAreWholeStreams) {
  RoundTrip({}, "no bytes");
  RoundTrip({7}, "one byte");
  RoundTrip({1, 2, 3}, "three bytes, shorter than a match");
  RoundTrip(Bytes(300, 0), "one run");
}

// A block of distinct bytes repeated at a given distance, zeros between
// (their own hash, so nothing overwrites where the block was), at a given
// place in the stream: the copy can only come from that distance.
Bytes Repeat(size_t lead, size_t distance, size_t block) {
  Bytes data = Random(lead, 11, 1, 255);
  const Bytes b = Random(block, 12, 1, 255);
  data.insert(data.end(), b.begin(), b.end());
  data.insert(data.end(), distance - block, 0);
  data.insert(data.end(), b.begin(), b.end());
  data.insert(data.end(), 100, 0);
  return data;
}

TEST(FastDeflate, AMatchReachesExactlyTheWindowAndNoFurther) {
  // At the stream's start, across the first chunk's end (128 KiB), and
  // after the buffer has slid; the stream is inflated whole either way.
  const size_t block = 2 * 258;
  for (size_t lead : {size_t{0}, size_t{(1 << 17) - Window - 100}, size_t{300000}}) {
    SCOPED_TRACE("after " + std::to_string(lead) + " bytes");
    const size_t nearer = RoundTrip(Repeat(lead, Window - 1, block), "distance 32,767");
    const size_t farthest = RoundTrip(Repeat(lead, Window, block), "distance 32,768");
    const size_t beyond = RoundTrip(Repeat(lead, Window + 1, block), "distance 32,769");
    // The copy at 32,768 is taken (a few bytes, not the block again);
    // one byte farther it cannot be.
    EXPECT_LT(farthest, nearer + 16)
        << "bytes at 32,767: " << nearer << ", at 32,768: " << farthest;
    EXPECT_GT(beyond, farthest + block / 2);
  }
}

// Data whose byte values fall in groups of equal frequency, the groups of
// every size from 1 to 24 and absent values between them: the code lengths
// come in runs of every length, zeros among them, which the code-length
// code writes with its repeat codes (3-6 of the last length, 3-10 and
// 11-138 zeros).
Bytes EqualFrequencies(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> weights(256, 0);
  uint32_t value = 0, group = 1 + seed % 24;
  while (value < 256) {
    const uint32_t weight = 1 + random() % 40;
    for (uint32_t k = 0; k < group && value < 256; ++k) weights[value++] = weight;
    value += random() % 14; // absent values: runs of zero lengths
    group = 1 + random() % 24;
  }
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  Bytes data(20000 + seed * 97 % 5000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(pick(random));
  return data;
}

TEST(FastDeflate, RunsOfEqualCodeLengthsOfEveryLength) {
  for (uint32_t seed = 0; seed < 96; ++seed)
    RoundTrip(EqualFrequencies(seed), "seed " + std::to_string(seed));
  // Every byte value equally often: 256 equal lengths in one run.
  Bytes all;
  for (int k = 0; k < 40; ++k)
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<uint8_t>(v * 167 + k));
  RoundTrip(all, "256 values equally often");
}

TEST(FastDeflate, ChunkAndBlockBoundaries) {
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      // Incompressible: stored blocks of at most 65,535 bytes, across chunks.
      {"random bytes", Random(3 * 65535 + 17, 1)},
      {"random bytes, one chunk and one", Random((1 << 17) + 1, 2)},
      // A long run spanning the chunk's end and the buffer's slide.
      {"zeros", Bytes((1 << 17) + Window + 5, 0)},
      // Text-like: literals and short matches, one dynamic block a chunk.
      {"few values", Random(400000, 3, 'a', 'h')},
  };
  for (const auto& c : cases) {
    RoundTrip(c.data, c.what);
    RoundTrip(c.data, std::string(c.what) + ", in pieces of 1000", 0, 1000);
    RoundTrip(c.data, std::string(c.what) + ", in pieces of 65,537", 0, 65537);
  }
}

TEST(FastDeflate, RowsRepeatedOneRowUp) {
  // The place one row up is one of the places tried; rows as wide as the
  // window, wider (no row up), and rows repeated with a byte changed.
  for (size_t stride : {size_t{1}, size_t{3}, size_t{1001}, Window - 1, Window, Window + 1}) {
    Bytes data = Random(stride, 4);
    Bytes row = data;
    for (int y = 0; y < 12 && data.size() < 400000; ++y) {
      row[(y * 7919) % stride] ^= 0x55;
      data.insert(data.end(), row.begin(), row.end());
    }
    RoundTrip(data, "stride " + std::to_string(stride), stride);
  }
}

// ---- The PNG writer's rows ------------------------------------------------

uint32_t BigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The chunks of a PNG file, their CRCs checked, and the image data
// inflated.
struct Png {
  std::string error;
  Bytes header;
  Bytes phys;
  Bytes data; // inflated image data: each row's filter byte and bytes
};

Png ParsePng(const Bytes& file) {
  Png png;
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0)
    return png.error = "no signature", png;
  Bytes idat;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t length = BigEndian(&file[at]);
    if (at + 12 + length > file.size()) return png.error = "a chunk runs past the end", png;
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const uint8_t* body = &file[at + 8];
    if (crc32(crc32(0, &file[at + 4], 4), body, length) != BigEndian(body + length))
      return png.error = type + ": bad CRC", png;
    if (type == "IHDR") png.header.assign(body, body + length);
    if (type == "pHYs") png.phys.assign(body, body + length);
    if (type == "IDAT") idat.insert(idat.end(), body, body + length);
    at += 12 + length;
    if (type == "IEND") break;
  }
  if (at != file.size()) return png.error = "no IEND at the end", png;
  const Inflated inflated = Inflate(idat);
  if (!inflated.ok) return png.error = "image data: " + inflated.why, png;
  png.data = inflated.data;
  return png;
}

// The file the PNG writer makes of these rows (compression as
// OpenPngWriter takes it).
Bytes WritePng(const RasterInfo& info, const std::vector<Bytes>& rows, int compression) {
  return BytesWrittenBy([&](std::FILE* file) {
    std::unique_ptr<ImageWriter> writer = OpenPngWriter(file, info, compression);
    for (const Bytes& row : rows) writer->WriteRow(row.data());
    writer->Finish();
  });
}

// The filters as the format defines them: x the byte, a the byte of the
// pixel to the left, b the byte above, c the byte above and to the left (0
// outside the image); the filtered byte is x minus the prediction.
int PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

int Prediction(int type, int a, int b, int c) {
  switch (type) {
  case 0: return 0;
  case 1: return a;
  case 2: return b;
  case 3: return (a + b) / 2;
  default: return PaethPredictor(a, b, c);
  }
}

Bytes Filtered(int type, const Bytes& row, const Bytes& above, size_t bpp) {
  Bytes out(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
    out[i] = static_cast<uint8_t>(row[i] - Prediction(type, a, b, c));
  }
  return out;
}

uint64_t Cost(const Bytes& filtered) {
  uint64_t sum = 0;
  for (uint8_t v : filtered) sum += v < 128 ? v : 256 - v;
  return sum;
}

// Whether Paeth's ties matter on this row: some byte where the distance
// to c is least together with another's, and the two bytes differ. (A tie
// of a and b alone cannot matter: |b - c| = |a - c| with a != b makes the
// distance to c zero.)
bool HasPaethTie(const Bytes& row, const Bytes& above, size_t bpp) {
  for (size_t i = bpp; i < row.size(); ++i) {
    const int a = row[i - bpp], b = above[i], c = above[i - bpp];
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    const int least = std::min({pa, pb, pc});
    if (pc == least && ((pa == least && a != c) || (pb == least && b != c))) return true;
  }
  return false;
}

// Rows that Paeth predicts best, with ties: levels that step by equal
// amounts along the row and down, and a little noise. Among the five
// filters Paeth's costs least on most rows.
std::vector<Bytes> PaethRows(uint32_t width, uint32_t height, size_t bpp, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Bytes> rows(height, Bytes(width * bpp));
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < width * bpp; ++i) {
      const size_t x = i / bpp, k = i % bpp;
      const int left = x ? rows[y][i - bpp] : static_cast<int>(random() % 256);
      const int up = y ? rows[y - 1][i] : static_cast<int>(random() % 256);
      const int upLeft = x && y ? rows[y - 1][i - bpp] : up;
      int v = x && y ? PaethPredictor(left, up, upLeft) : (left + up) / 2;
      // Steps of 10 between neighbours make the distances equal.
      if (random() % 8 == 0) v += (random() % 2 ? 10 : -10) + static_cast<int>(k);
      if (random() % 32 == 0) v = static_cast<int>(random() % 256);
      rows[y][i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return rows;
}

TEST(PngWriter, FilteredRowsAreTheFormatsFiltersAndTheCheapest) {
  const struct {
    const char* what;
    PixelKind kind;
    size_t bpp;
    uint32_t width, height;
  } cases[] = {
      // Small images go through zlib, large ones through the own encoder.
      {"grey, small", PixelKind::Gray8, 1, 61, 40},
      {"grey, large", PixelKind::Gray8, 1, 2000, 300},
      {"RGB, small", PixelKind::Rgb24, 3, 37, 30},
      {"RGB, large", PixelKind::Rgb24, 3, 1500, 200},
  };
  for (const auto& c : cases) {
    for (int compression : {-1, 6}) {
      SCOPED_TRACE(std::string(c.what) + ", compression " + std::to_string(compression));
      RasterInfo info;
      info.width = c.width;
      info.height = c.height;
      info.kind = c.kind;
      const std::vector<Bytes> rows = PaethRows(c.width, c.height, c.bpp, c.width);
      const Png png = ParsePng(WritePng(info, rows, compression));
      ASSERT_EQ(png.error, "");
      const size_t stride = c.width * c.bpp + 1;
      ASSERT_EQ(png.data.size(), stride * c.height);
      Bytes above(stride - 1, 0);
      uint32_t paethWithTies = 0;
      for (uint32_t y = 0; y < c.height; ++y) {
        const uint8_t type = png.data[y * stride];
        ASSERT_LE(type, 4) << "row " << y;
        const Bytes got(png.data.begin() + y * stride + 1, png.data.begin() + (y + 1) * stride);
        const Bytes want = Filtered(type, rows[y], above, c.bpp);
        ASSERT_TRUE(got == want) << "row " << y << ", filter " << int{type};
        for (int other = 0; other <= 4; ++other)
          EXPECT_LE(Cost(got), Cost(Filtered(other, rows[y], above, c.bpp)))
              << "row " << y << ": filter " << other << " is cheaper than " << int{type};
        paethWithTies += type == 4 && HasPaethTie(rows[y], above, c.bpp);
        above = rows[y];
      }
      // The rows reach what they are made for.
      EXPECT_GE(paethWithTies, c.height / 10);
    }
  }
}

TEST(PngWriter, UnfilteredKindsAreTheRowsAsTheyCame) {
  // 1-bit grey and palette rows go unfiltered (filter byte 0), a 16-colour
  // palette two pixels a byte; bits past the width are white.
  const struct {
    const char* what;
    PixelKind kind;
    uint32_t width, colours;
  } cases[] = {
      {"1 bit, width 13", PixelKind::Bits1, 13, 0},
      {"1 bit, large", PixelKind::Bits1, 8000, 0},
      {"16 colours, odd width", PixelKind::Index8, 9, 16},
      {"256 colours, large", PixelKind::Index8, 3000, 256},
  };
  for (const auto& c : cases) {
    for (int compression : {-1, 6}) {
      SCOPED_TRACE(std::string(c.what) + ", compression " + std::to_string(compression));
      RasterInfo info;
      info.width = c.width;
      info.height = 100;
      info.kind = c.kind;
      info.palette.resize(c.colours);
      std::mt19937 random(c.width);
      std::vector<Bytes> rows(info.height, Bytes(RowBytes(info)));
      for (Bytes& row : rows)
        for (uint8_t& b : row)
          b = static_cast<uint8_t>(c.colours ? random() % c.colours : random() % 256);
      const Png png = ParsePng(WritePng(info, rows, compression));
      ASSERT_EQ(png.error, "");
      const bool nibbles = c.kind == PixelKind::Index8 && c.colours <= 16;
      const size_t bytes = nibbles ? (c.width + 1) / 2 : RowBytes(info);
      ASSERT_EQ(png.data.size(), (bytes + 1) * info.height);
      for (uint32_t y = 0; y < info.height; ++y) {
        Bytes want(bytes);
        if (nibbles) {
          for (uint32_t x = 0; x < c.width; ++x)
            want[x / 2] |= static_cast<uint8_t>(rows[y][x] << (x % 2 ? 0 : 4));
        } else {
          want = rows[y];
        }
        if (c.kind == PixelKind::Bits1 && c.width % 8)
          want.back() |= static_cast<uint8_t>(0xFF >> (c.width % 8));
        ASSERT_EQ(png.data[y * (bytes + 1)], 0) << "row " << y;
        ASSERT_TRUE(Bytes(png.data.begin() + y * (bytes + 1) + 1,
                          png.data.begin() + (y + 1) * (bytes + 1)) == want)
            << "row " << y;
      }
    }
  }
}

TEST(PngWriter, PixelsAMetreAreRoundedFromTheDpi) {
  // 85 micrometres is 298.82 dpi, 11,764.7 pixels a metre: written 11,765
  // (rounded, not cut to 11,764); 300 dpi is 11,811.02: 11,811.
  const struct {
    double dpiX, dpiY;
    uint32_t metreX, metreY;
  } cases[] = {
      {25400.0 / 85, 25400.0 / 85, 11765, 11765},
      {300, 150, 11811, 5906},
      {25400.0 / 372, 25400.0 / 169, 2688, 5917},
  };
  for (const auto& c : cases) {
    RasterInfo info;
    info.width = info.height = 1;
    info.dpiX = c.dpiX;
    info.dpiY = c.dpiY;
    const Png png = ParsePng(WritePng(info, {Bytes{0}}, -1));
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.phys.size(), 9u);
    EXPECT_EQ(BigEndian(&png.phys[0]), c.metreX) << c.dpiX;
    EXPECT_EQ(BigEndian(&png.phys[4]), c.metreY) << c.dpiY;
    EXPECT_EQ(png.phys[8], 1) << "the unit is the metre";
  }
}

} // namespace
