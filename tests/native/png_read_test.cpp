// The native PNG reader on files made here, chunk by chunk: interlaced files
// give the pixels of the same picture not interlaced, whatever the size and
// kind; a header whose picture the file's image data cannot hold is refused
// before any row is read; and bad CRCs are treated as libpng treats them,
// the reference gemimg.exe's reader must match.
#include "gemimg/raster.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

struct Chunk {
  std::string type;
  Bytes data;
  bool badCrc = false;
};

Bytes File(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : chunks) {
    Put32(out, static_cast<uint32_t>(c.data.size()));
    Bytes typed(c.type.begin(), c.type.end());
    typed.insert(typed.end(), c.data.begin(), c.data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    Put32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))) ^
                   (c.badCrc ? 1u : 0u));
  }
  return out;
}

Chunk Header(uint32_t width, uint32_t height, int depth, int colourType, bool interlaced) {
  Bytes data;
  Put32(data, width);
  Put32(data, height);
  data.insert(data.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colourType), 0, 0,
                           static_cast<uint8_t>(interlaced ? 1 : 0)});
  return {"IHDR", data};
}

Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// A picture of bits-a-pixel samples, pixel (x, y) a pattern of both, as PNG
// rows (filter 0), whole or in the seven passes.
Bytes ImageData(uint32_t width, uint32_t height, int bits, bool interlaced) {
  auto sample = [bits](uint32_t x, uint32_t y, int byte) {
    const uint32_t v = (x * 37 + y * 11 + static_cast<uint32_t>(byte) * 5) ^ (x * y);
    return bits < 8 ? v & ((1u << bits) - 1) : v & 0xFF;
  };
  const int bytesAPixel = bits < 8 ? 1 : bits / 8;
  Bytes raw;
  auto rows = [&](uint32_t x0, uint32_t dx, uint32_t y0, uint32_t dy) {
    const uint32_t columns = width > x0 ? (width - x0 + dx - 1) / dx : 0;
    if (columns == 0) return;
    for (uint32_t y = y0; y < height; y += dy) {
      raw.push_back(0);
      if (bits < 8) {
        Bytes row((columns * static_cast<uint32_t>(bits) + 7) / 8, 0);
        for (uint32_t c = 0; c < columns; ++c) {
          const uint32_t at = c * static_cast<uint32_t>(bits);
          row[at / 8] |= static_cast<uint8_t>(sample(x0 + c * dx, y, 0) << (8 - bits - at % 8));
        }
        raw.insert(raw.end(), row.begin(), row.end());
      } else {
        for (uint32_t c = 0; c < columns; ++c) {
          for (int b = 0; b < bytesAPixel; ++b)
            raw.push_back(static_cast<uint8_t>(sample(x0 + c * dx, y, b)));
        }
      }
    }
  };
  if (!interlaced) {
    rows(0, 1, 0, 1);
  } else {
    for (int p = 0; p < 7; ++p) rows(AdamColumn[p], AdamColumnStep[p], AdamRow[p], AdamRowStep[p]);
  }
  return raw;
}

// The reader's rows of a file, or its error.
struct Read {
  RasterInfo info;
  Bytes rows;
  std::string error;
};

Read ReadStream(std::FILE* in) {
  Read read;
  try {
    auto reader = OpenPngReader(in);
    read.info = reader->Info();
    Bytes row(RowBytes(read.info));
    for (uint32_t y = 0; y < read.info.height; ++y) {
      reader->ReadRow(row.data());
      read.rows.insert(read.rows.end(), row.begin(), row.end());
    }
  } catch (const InputError& e) {
    read.error = e.what();
  }
  return read;
}

Read ReadFile(const Bytes& file) {
  std::FILE* in = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), in);
  std::rewind(in);
  Read read = ReadStream(in);
  std::fclose(in);
  return read;
}

// Through a pipe: a stream whose length the reader cannot know.
Read ReadPipe(const Bytes& file) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < file.size()) {
      const ssize_t n = write(fds[1], file.data() + done, file.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  std::FILE* in = fdopen(fds[0], "rb");
  Read read = ReadStream(in);
  std::fclose(in);
  writer.join();
  return read;
}

TEST(PngReadTest, InterlacedFilesGiveThePixelsOfThePlainOnes) {
  struct Kind {
    int depth, colourType, bits;
  } kinds[] = {{1, 0, 1},  {2, 0, 2},   {8, 0, 8},  {16, 0, 16},
               {8, 2, 24}, {16, 2, 48}, {8, 4, 16}, {8, 6, 32}};
  const uint32_t sides[] = {1, 2, 3, 5, 8, 9, 17, 33};
  for (const Kind& k : kinds) {
    for (uint32_t width : sides) {
      for (uint32_t height : sides) {
        SCOPED_TRACE("depth " + std::to_string(k.depth) + ", colour type " +
                     std::to_string(k.colourType) + ", " + std::to_string(width) + " x " +
                     std::to_string(height));
        auto file = [&](bool interlaced) {
          return File({Header(width, height, k.depth, k.colourType, interlaced),
                       {"IDAT", Deflate(ImageData(width, height, k.bits, interlaced))},
                       {"IEND", {}}});
        };
        const Read plain = ReadFile(file(false));
        const Read interlaced = ReadFile(file(true));
        ASSERT_EQ(plain.error, "");
        ASSERT_EQ(interlaced.error, "");
        EXPECT_EQ(interlaced.rows, plain.rows);
        EXPECT_EQ(ReadPipe(file(true)).rows, plain.rows) << "through a pipe";
      }
    }
  }
}

TEST(PngReadTest, AHeaderTheDataCannotHoldIsRefusedBeforeAnyRow) {
  // A few bytes of image data for 65,535 x 65,535 pixels: 12.9 GB of rows,
  // which the interlaced reader once set aside before reading any.
  for (bool interlaced : {true, false}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    const Bytes file = File(
        {Header(65535, 65535, 8, 2, interlaced), {"IDAT", Deflate(Bytes(10, 0))}, {"IEND", {}}});
    const Read read = ReadFile(file);
    EXPECT_NE(read.error.find("the header declares 65535 x 65535 pixels"), std::string::npos)
        << read.error;
    EXPECT_NE(read.error.find("cannot hold (deflate expands at most 1,032 to 1)"),
              std::string::npos)
        << read.error;
    // From a pipe the length is unknown: the passes take memory as their
    // data comes, and the data ends first.
    EXPECT_NE(ReadPipe(file).error, "");
  }
  // At the bound a picture is read: 1,032 zero bytes a compressed byte is
  // within deflate's reach, and a file that holds its picture is not refused.
  const Bytes zeros(1 + 4096, 0);
  Bytes raw;
  for (int y = 0; y < 4096; ++y) raw.insert(raw.end(), zeros.begin(), zeros.end());
  const Read read =
      ReadFile(File({Header(4096, 4096, 8, 0, false), {"IDAT", Deflate(raw)}, {"IEND", {}}}));
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(PngDataRefusal(4096, 4096, 8, 0, false, (4097u * 4096 + 1031) / 1032), "");
  EXPECT_NE(PngDataRefusal(4096, 4096, 8, 0, false, 4097u * 4096 / 1032 - 1), "");
}

TEST(PngReadTest, BadCrcsAreTreatedAsLibpngDoes) {
  // The reference for gemimg.exe: a critical chunk with a bad CRC fails the
  // file in libpng's words, an ancillary one is dropped (its pHYs or tRNS
  // then counts for nothing), and nothing after the image data is read.
  const Bytes data = Deflate(ImageData(4, 3, 8, false));
  const Bytes half1(data.begin(), data.begin() + static_cast<long>(data.size() / 2));
  const Bytes half2(data.begin() + static_cast<long>(data.size() / 2), data.end());
  const Bytes phys = {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}; // 11,811 a metre: 300 dpi
  const Bytes trns = {0, 5};
  struct {
    const char* name;
    std::vector<Chunk> chunks;
    const char* error;
    double dpi;
    bool alpha;
  } cases[] = {
      {"all good", {{"pHYs", phys}, {"tRNS", trns}, {"IDAT", data}, {"IEND", {}}}, "", 300, true},
      {"IHDR", {{"IDAT", data}, {"IEND", {}}}, "PNG: IHDR: CRC error", 0, false},
      {"the only IDAT", {{"IDAT", data, true}, {"IEND", {}}}, "PNG: IDAT: CRC error", 0, false},
      {"the first of two IDATs",
       {{"IDAT", half1, true}, {"IDAT", half2}, {"IEND", {}}},
       "PNG: IDAT: CRC error",
       0,
       false},
      {"the last of two IDATs",
       {{"IDAT", half1}, {"IDAT", half2, true}, {"IEND", {}}},
       "PNG: IDAT: CRC error",
       0,
       false},
      {"pHYs, dropped", {{"pHYs", phys, true}, {"IDAT", data}, {"IEND", {}}}, "", 0, false},
      {"tRNS, dropped", {{"tRNS", trns, true}, {"IDAT", data}, {"IEND", {}}}, "", 0, false},
      {"tEXt, dropped",
       {{"tEXt", {'a', 0, 'b'}, true}, {"IDAT", data}, {"IEND", {}}},
       "",
       0,
       false},
      {"IEND, not read", {{"IDAT", data}, {"IEND", {}, true}}, "", 0, false},
      {"a chunk after the data, not read",
       {{"IDAT", data}, {"tEXt", {'a', 0, 'b'}, true}, {"IEND", {}}},
       "",
       0,
       false},
      {"an unknown critical chunk",
       {{"XXXX", {1, 2}}, {"IDAT", data}, {"IEND", {}}},
       "PNG: XXXX: unhandled critical chunk",
       0,
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chunk> chunks = {Header(4, 3, 8, 0, false)};
    if (std::string(c.name) == "IHDR") chunks[0].badCrc = true;
    chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
    const Read read = ReadFile(File(chunks));
    EXPECT_EQ(read.error, c.error);
    if (!read.error.empty()) continue;
    EXPECT_NEAR(read.info.dpiX, c.dpi, 0.01);
    EXPECT_EQ(read.info.alpha, c.alpha);
  }
}

} // namespace
