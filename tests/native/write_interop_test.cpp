// Files the writer makes, read back by a peer (netpbm's gemtopnm) and by the
// plug-in's own reader: black-and-white and 16-colour images at widths from
// 1 to 32,767 pixels, with repeated and blank lines.
#include "img/img_header.h"
#include "img_write_host.h"
#include "plugin/exports.h"
#include "support/plugin_test.h"
#include "support/run_command.h"
#include "support/skips.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Image {
  int32_t dataType;
  uint32_t width;
  // Host lines of bitsPerPixel x ((width + 7) / 8) bytes: 1 bit a pixel, or
  // one index a byte followed by padding up to a whole group of 8.
  std::vector<Bytes> lines;
};

// A host line per kind: noise, blank (white: host bits 1), black, and for
// 16 colours noise over all indices, 0 and a ramp.
Image MakeImage(int32_t dataType, uint32_t width, uint32_t seed) {
  const bool mono = dataType == DataTypeBlackWhite;
  const size_t bytes = (mono ? 1 : 8) * ((width + 7) / 8);
  uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
  };
  Bytes noise(bytes), blank(bytes, mono ? 0xFF : 0), other(bytes, mono ? 0x00 : 0);
  for (size_t i = 0; i < bytes; ++i) {
    noise[i] = mono ? next() : static_cast<uint8_t>(next() % 16);
    if (!mono) other[i] = static_cast<uint8_t>((i / 3) % 16);
  }
  return {dataType, width, {noise, blank, blank, blank, other, noise, other}};
}

class WriteInterop : public PluginTest {
protected:
  // Writes the image as a host would; returns the file's path.
  std::string WriteImg(const Image& image, HPALETTE palette = 0) {
    const int32_t bits = image.dataType == DataTypeBlackWhite ? 1 : 8;
    HGLOBAL record =
        MakeHostRecord({image.dataType, bits, static_cast<int32_t>(image.width),
                        static_cast<int32_t>(image.lines.size()), 720000, 720000, palette});
    LineSource source;
    source.lines = image.lines;
    std::string path = dir_.Path("image.img");
    HFILE file = OpenForWrite(path);
    EXPECT_EQ(vxImgFileWrite(file, record, reinterpret_cast<intptr_t>(&source), ServeLine), 1);
    CloseFile(file);
    GlobalFree(record);
    return path;
  }
  TempDir dir_;
};

// A PNM file as netpbm writes it: P4 or P6 (maxval below 256).
struct Pnm {
  char kind = 0;
  uint32_t width = 0, height = 0, maxval = 1;
  Bytes pixels;
};

Pnm ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Pnm pnm;
  std::string magic;
  in >> magic >> pnm.width >> pnm.height;
  if (magic == "P6") in >> pnm.maxval;
  in.get(); // the single white space before the raster
  pnm.kind = magic.size() == 2 ? magic[1] : 0;
  pnm.pixels.assign(std::istreambuf_iterator<char>(in), {});
  return pnm;
}

Pnm Gemtopnm(const std::string& img, const std::string& out) {
  std::string command = "gemtopnm '" + img + "' > '" + out + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadPnm(out);
}

// netpbm's 16-colour table (maxval 3), by palette index.
const uint8_t NetpbmColours[16][3] = {
    {3, 3, 3}, {3, 0, 0}, {0, 3, 0}, {3, 3, 0}, {0, 0, 3}, {3, 0, 3}, {0, 3, 3}, {2, 2, 2},
    {1, 1, 1}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {0, 0, 0}};

int NetpbmIndex(const uint8_t* rgb) {
  for (int i = 0; i < 16; ++i) {
    if (std::equal(rgb, rgb + 3, NetpbmColours[i])) return i;
  }
  return -1;
}

const uint32_t Widths[] = {1, 7, 8, 9, 15, 1016, 1017, 1100, 4097, 32767};

TEST_F(WriteInterop, BlackAndWhiteThroughGemtopnm) {
  NEED_TOOLS("gemtopnm");
  for (uint32_t width : Widths) {
    Image image = MakeImage(DataTypeBlackWhite, width, width);
    Pnm pnm = Gemtopnm(WriteImg(image), dir_.Path("mono.pbm"));
    ASSERT_EQ(pnm.kind, '4') << width;
    ASSERT_EQ(pnm.width, width);
    ASSERT_EQ(pnm.height, image.lines.size());
    const size_t row = (width + 7) / 8;
    ASSERT_EQ(pnm.pixels.size(), row * pnm.height) << width;
    for (size_t y = 0; y < image.lines.size(); ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Host 0 is black; PBM 1 is black.
        const bool hostBlack = !((image.lines[y][x / 8] >> (7 - x % 8)) & 1);
        const bool pbmBlack = (pnm.pixels[y * row + x / 8] >> (7 - x % 8)) & 1;
        ASSERT_EQ(pbmBlack, hostBlack) << "width " << width << " line " << y << " pixel " << x;
      }
    }
  }
}

TEST_F(WriteInterop, SixteenColoursThroughGemtopnm) {
  NEED_TOOLS("gemtopnm");
  for (uint32_t width : Widths) {
    Image image = MakeImage(DataTypeIndexed16, width, width + 1);
    Pnm pnm = Gemtopnm(WriteImg(image), dir_.Path("colour.ppm"));
    ASSERT_EQ(pnm.kind, '6') << width;
    ASSERT_EQ(pnm.maxval, 3u);
    ASSERT_EQ(pnm.width, width);
    ASSERT_EQ(pnm.height, image.lines.size());
    ASSERT_EQ(pnm.pixels.size(), 3u * width * pnm.height);
    for (size_t y = 0; y < image.lines.size(); ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(NetpbmIndex(&pnm.pixels[3 * (y * width + x)]), image.lines[y][x])
            << "width " << width << " line " << y << " pixel " << x;
      }
    }
  }
}

// Our own reader: probe the file, read every line, compare.
struct ReadBack {
  std::vector<Bytes> lines;
  uint32_t bytes;
};

int32_t VX_STDCALL CollectLine(intptr_t context, int32_t, int32_t, int32_t, int32_t,
                               LinePointer* cell, int32_t, int32_t, int32_t) {
  auto* back = reinterpret_cast<ReadBack*>(context);
  const auto* line = static_cast<const uint8_t*>(*cell);
  back->lines.emplace_back(line, line + back->bytes);
  return 1;
}

std::vector<Bytes> ReadWithPlugin(const std::string& path, uint32_t lineBytes) {
  HFILE file = OpenForRead(path);
  const intptr_t probed = vxImgGetFileData(file, 0, 0, 0);
  EXPECT_GT(probed, 0) << path;
  if (probed <= 0) {
    CloseFile(file);
    return {};
  }
  HGLOBAL record = static_cast<HGLOBAL>(probed);
  ReadBack back{{}, lineBytes};
  EXPECT_EQ(vxImgFileRead(file, 0, record, reinterpret_cast<intptr_t>(&back), CollectLine, 0), 1);
  CloseFile(file);
  const auto* data = static_cast<const FileData*>(GlobalLock(record));
  if (data->palette) DeleteObject(FieldToHandle<HPALETTE>(data->palette));
  GlobalUnlock(record);
  GlobalFree(record);
  return back.lines;
}

TEST_F(WriteInterop, RoundTripThroughTheReader) {
  for (int32_t type : {DataTypeBlackWhite, DataTypeIndexed16}) {
    for (uint32_t width : Widths) {
      Image image = MakeImage(type, width, 3 * width);
      const uint32_t bytes = type == DataTypeBlackWhite ? (width + 7) / 8 : width;
      std::vector<Bytes> expected = image.lines;
      for (Bytes& line : expected) line.resize(bytes); // the padding is not the image's
      EXPECT_TRUE(ReadWithPlugin(WriteImg(image), bytes) == expected)
          << "type " << type << " width " << width;
    }
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(WriteInterop, MappedColoursReadBackAsTheirStandardIndices) {
  // The host's palette is the standard one reversed: index i reads back as
  // 15 - i.
  std::vector<uint8_t> block(4 + 4 * 16);
  auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = 16;
  for (int i = 0; i < 16; ++i) {
    const StandardPaletteEntry& e = StandardPalette[15 - i];
    block[4 + 4 * i] = e.red;
    block[5 + 4 * i] = e.green;
    block[6 + 4 * i] = e.blue;
  }
  HPALETTE palette = CreatePalette(logical);
  Image image = MakeImage(DataTypeIndexed16, 1100, 7);
  std::vector<Bytes> read = ReadWithPlugin(WriteImg(image, palette), 1100);
  DeleteObject(palette);
  ASSERT_EQ(read.size(), image.lines.size());
  for (size_t y = 0; y < read.size(); ++y) {
    for (size_t x = 0; x < 1100; ++x) {
      ASSERT_EQ(read[y][x], 15 - image.lines[y][x]) << "line " << y << " pixel " << x;
    }
  }
}

} // namespace
