// Reading against the peers: netpbm's pbmtogem files read back to their
// source bitmaps; 4-plane files and the readable real-world files give the
// palette index (or ink) at each pixel that gemtopnm and FFmpeg give.
#include "img_read_support.h"
#include "support/run_command.h"
#include "support/skips.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

namespace {

// A binary PNM (P4 or P6): its size and raster.
struct Pnm {
  // A kind of 0 marks input that was not a PNM. The maxval of 1 stands for P4 files, which carry
  // none.
  char kind = 0;
  uint32_t width = 0, height = 0, maxval = 1;
  Bytes raster;
};

Pnm ParsePnm(const Bytes& bytes) {
  Pnm pnm;
  // Empty output, as from a tool that failed, ends here with a zero size and an empty raster, so
  // later comparisons fail without reading past the end.
  if (bytes.size() < 3 || bytes[0] != 'P') return pnm;
  size_t at = 2;
  // Skips whitespace and comment lines, then reads decimal digits. At the end of the input, or at
  // anything that is not a digit, it gives 0.
  auto number = [&]() {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(bytes[at])) {
        ++at;
      } else {
        break;
      }
    }
    uint32_t value = 0;
    while (at < bytes.size() && std::isdigit(bytes[at])) value = value * 10 + (bytes[at++] - '0');
    return value;
  };
  pnm.kind = static_cast<char>(bytes[1]);
  pnm.width = number();
  pnm.height = number();
  if (pnm.kind != '4') pnm.maxval = number();
  ++at; // the single whitespace before the raster
  // When the header runs to the very end of the input, the step above puts the position one past
  // the size. The test keeps the iterator within range and leaves the raster empty.
  if (at <= bytes.size()) pnm.raster.assign(bytes.begin() + static_cast<long>(at), bytes.end());
  return pnm;
}

// Ink (1) or paper (0) at each pixel of a P4 raster.
Bytes InkOfPbm(const Pnm& pnm) {
  // Rows are padded to whole bytes and the highest bit is the leftmost pixel. At width 10 a row
  // takes 2 bytes, and pixel 9 is bit 6 of the second. The raster must hold all rowBytes * height
  // bytes.
  Bytes ink;
  const uint32_t rowBytes = (pnm.width + 7) / 8;
  for (uint32_t y = 0; y < pnm.height; ++y) {
    for (uint32_t x = 0; x < pnm.width; ++x) {
      ink.push_back((pnm.raster[y * rowBytes + x / 8] >> (7 - x % 8)) & 1);
    }
  }
  return ink;
}

// Ink at each pixel of our host lines: 0 bits are black.
Bytes InkOfHostLines(const ReadOutcome& out) {
  // Flipping each bit gives the same convention as InkOfPbm, so the two results compare directly.
  // Only the record's width is taken from each line, which drops the padding bits.
  Bytes ink;
  const uint32_t width = static_cast<uint32_t>(out.record.width);
  for (const LineCall& call : out.calls) {
    for (uint32_t x = 0; x < width; ++x)
      ink.push_back(((call.bytes[x / 8] >> (7 - x % 8)) & 1) ^ 1);
  }
  return ink;
}

class InteropTest : public PluginTest {
protected:
  void SetUp() override {
    // Overriding SetUp replaces the base version, so it has to be called explicitly, ahead of the
    // check for the tools.
    PluginTest::SetUp();
    NEED_TOOLS("pbmtogem", "gemtopnm", "ffmpeg");
  }

  // gemtopnm's colours differ from ours: learn them from a file whose pixel
  // i has index i.
  std::map<uint32_t, uint8_t> GemtopnmColourIndex() {
    Bytes records;
    for (uint32_t plane = 0; plane < 4; ++plane) {
      Bytes bytes(2, 0);
      for (uint32_t i = 0; i < 16; ++i) {
        // Pixel i gets a bit in a plane when its index has that bit. This gives 0x55 0x55, 0x33
        // 0x33, 0x0F 0x0F and 0x00 0xFF for planes 0 to 3.
        if ((i >> plane) & 1) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      }
      records = Concat({records, BitString(bytes)});
    }
    const std::string path = dir_.Write("index.img", ImgFile8(4, 1, 16, 1, records));
    const Pnm pnm = ParsePnm(RunCommand("gemtopnm " + Quote(path) + " 2>/dev/null"));
    std::map<uint32_t, uint8_t> index;
    // Sixteen pixels of three bytes make 48. A shorter raster leaves the map empty, and the check
    // below then reports it.
    for (uint32_t i = 0; i < 16 && pnm.raster.size() >= 48; ++i) {
      const uint8_t* rgb = &pnm.raster[3 * i];
      index[rgb[0] << 16 | rgb[1] << 8 | rgb[2]] = static_cast<uint8_t>(i);
    }
    // Two indices shown in one colour would share a key and leave fewer than 16 entries, making
    // the way back from colour to index ambiguous.
    EXPECT_EQ(index.size(), 16u) << "gemtopnm must show 16 distinct colours";
    return index;
  }

  Bytes GemtopnmIndices(const std::string& path, const std::map<uint32_t, uint8_t>& index) {
    const Pnm pnm = ParsePnm(RunCommand("gemtopnm " + Quote(path) + " 2>/dev/null"));
    Bytes indices;
    for (size_t i = 0; i + 2 < pnm.raster.size(); i += 3) {
      auto it = index.find(pnm.raster[i] << 16 | pnm.raster[i + 1] << 8 | pnm.raster[i + 2]);
      // 0xEE lies outside the indices 0 to 15, so an unknown colour becomes a mismatch and is not
      // dropped.
      indices.push_back(it == index.end() ? 0xEE : it->second);
    }
    return indices;
  }

  // FFmpeg's pal8 frame: the indices, then its 1,024-byte palette.
  Bytes FfmpegIndices(const std::string& path, size_t pixels) {
    Bytes raw = RunCommand("ffmpeg -v error -i " + Quote(path) +
                           " -f rawvideo -pix_fmt pal8 - 2>/dev/null");
    // Cuts off the palette that follows the indices. A frame that is too short stays short, so the
    // comparison fails on its length.
    if (raw.size() > pixels) raw.resize(pixels);
    return raw;
  }

  Bytes FfmpegInk(const std::string& path) {
    Bytes grey = RunCommand("ffmpeg -v error -i " + Quote(path) +
                            " -f rawvideo -pix_fmt gray - 2>/dev/null");
    // Grey values below 128 count as ink, which puts this output in the form InkOfPbm gives.
    for (uint8_t& value : grey) value = value < 128 ? 1 : 0;
    return grey;
  }

  TempDir dir_;
};

TEST_F(InteropTest, PbmtogemFilesReadBackToTheirBitmaps) {
  // A fixed seed makes every run build the same bitmaps.
  std::mt19937 random(1234);
  // The widths fall on and on either side of byte boundaries, and 1016 pixels fill exactly 127
  // bytes.
  for (uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 333u, 1016u}) {
    const uint32_t height = 12;
    const uint32_t rowBytes = (width + 7) / 8;
    std::ostringstream pbm;
    pbm << "P4\n" << width << " " << height << "\n";
    Bytes raster(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Blank, full, repeated and random lines, and runs within lines.
        bool ink = y == 0 ? false : y == 1 ? true : y == 3 ? (x / 5) % 2 : (random() % 7) < 3;
        if (y == 4) ink = (raster[3 * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        if (ink) raster[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    std::string text = pbm.str();
    Bytes source(text.begin(), text.end());
    source.insert(source.end(), raster.begin(), raster.end());
    const std::string pbmPath = dir_.Write("s.pbm", source);
    const std::string imgPath = dir_.Path("s.img");
    ASSERT_EQ(std::system(("pbmtogem " + Quote(pbmPath) + " > " + Quote(imgPath)).c_str()), 0);
    ClearReports();
    const ReadOutcome out = ProbeAndRead(imgPath);
    ASSERT_GT(out.result, 0) << width;
    // The source goes through ParsePnm as well, so both sides are compared as one value per pixel.
    EXPECT_EQ(InkOfHostLines(out), InkOfPbm(ParsePnm(source))) << width;
  }
}

// A 4-plane file of random records that fill each plane line exactly.
Bytes RandomColourFile(std::mt19937& random, uint16_t width, uint16_t height) {
  const uint32_t lineBytes = (width + 7u) / 8u;
  Bytes body;
  for (uint32_t line = 0; line < height;) {
    uint32_t count = 1;
    if (random() % 4 == 0 && line + 3 <= height) {
      count = 3;
      body = Concat({body, Replicate(3)});
    }
    for (uint32_t plane = 0; plane < 4; ++plane) {
      uint32_t left = lineBytes;
      while (left > 0) {
        const uint32_t kind = random() % 3;
        // Runs never go past the end of their plane line. A length of at least 1 matters too,
        // since a solid run of 0 would be the byte 0x00, which begins a pattern run.
        const uint32_t n = 1 + random() % std::min<uint32_t>(left, 20);
        if (kind == 0) {
          // The high bit picks the fill, 0xFF or 0x00, and the low seven bits hold the length.
          body.push_back(static_cast<uint8_t>((random() % 2 ? 0x80 : 0x00) | n));
        } else if (kind == 1) {
          // A pattern run repeats the bytes after its count. The file is written with pattern
          // length 1, so exactly one byte follows.
          body = Concat({body, {0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(random())}});
        } else {
          Bytes bytes(n);
          for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
          body = Concat({body, BitString(bytes)});
        }
        left -= n;
      }
    }
    // Advances by the lines the scan line stands for, so a replicated one uses up three.
    line += count;
  }
  return ImgFile8(4, 1, width, height, body);
}

TEST_F(InteropTest, FourPlaneFilesGiveThePeersIndices) {
  const auto index = GemtopnmColourIndex();
  std::mt19937 random(99);
  // Widths 1, 10, 37 and 129 leave unused bits at the end of each plane line. Those bits are
  // filled at random here and must not turn into pixels.
  for (uint16_t width : {1, 10, 37, 64, 129}) {
    const uint16_t height = 9;
    const std::string path = dir_.Write("c.img", RandomColourFile(random, width, height));
    ClearReports();
    const ReadOutcome out = ProbeAndRead(path);
    ASSERT_GT(out.result, 0) << width;
    const Bytes ours = Pixels(out);
    EXPECT_EQ(ours, GemtopnmIndices(path, index)) << width;
    EXPECT_EQ(ours, FfmpegIndices(path, ours.size())) << width;
  }
}

struct CorpusFile {
  const char* name;
  bool gemtopnm, ffmpeg; // peers that decode it
};

TEST_F(InteropTest, RealFilesMatchThePeersOrAreRefused) {
  const CorpusFile readable[] = {
      {"thmuch_grafprog.img", true, true},    {"thmuch_tiger.img", true, true},
      {"hypview_select_box.img", true, true}, {"magicmac_fsel_inp.img", true, true},
      {"ztools_16color.img", true, false},    {"ztools_16gray.img", true, false},
      {"ztools_flag_b24.img", true, true},    {"ztools_ls.img", true, true},
      {"ztools_fc1.img", true, true},         {"ztools_tru256.img", true, true},
      {"ztools_business.img", true, true},    {"ztools_Fifth.img", true, true},
  };
  const std::string corpus = GEMIMG_CORPUS_DIR;
  // One known file stands for the whole corpus: if it is missing or empty, the test is skipped.
  if (ReadFileBytes(corpus + "/ztools_Fifth.img").empty()) GTEST_SKIP() << "no corpus";
  const auto index = GemtopnmColourIndex();
  std::map<std::string, bool> seen;
  for (const CorpusFile& file : readable) {
    const std::string path = corpus + "/" + file.name;
    seen[file.name] = true;
    ClearReports();
    const ReadOutcome out = ProbeAndRead(path);
    ASSERT_GT(out.result, 0) << file.name;
    EXPECT_TRUE(out.reports.empty()) << file.name;
    // Black and white files are compared as ink, the others as palette indices, because the host
    // lines differ in form.
    if (out.record.imgDataType == DataTypeBlackWhite) {
      const Bytes ours = InkOfHostLines(out);
      if (file.gemtopnm) {
        EXPECT_EQ(ours, InkOfPbm(ParsePnm(RunCommand("gemtopnm " + Quote(path) + " 2>/dev/null"))))
            << file.name;
      }
      if (file.ffmpeg) {
        EXPECT_EQ(ours, FfmpegInk(path)) << file.name;
      }
    } else {
      const Bytes ours = Pixels(out);
      if (file.gemtopnm) {
        EXPECT_EQ(ours, GemtopnmIndices(path, index)) << file.name;
      }
      if (file.ffmpeg) {
        EXPECT_EQ(ours, FfmpegIndices(path, ours.size())) << file.name;
      }
    }
  }
  // Every other file is refused by the probe with one of its reports.
  const Bytes listing = RunCommand("cd " + Quote(corpus) + " && ls *.img");
  // Names are split at whitespace, so the corpus files must not have spaces in theirs.
  std::istringstream names(std::string(listing.begin(), listing.end()));
  std::string name;
  uint32_t refused = 0;
  while (names >> name) {
    if (seen.count(name)) continue;
    ClearReports();
    const ReadOutcome out = ProbeAndRead(corpus + "/" + name);
    EXPECT_EQ(out.probe, 0) << name;
    ASSERT_EQ(out.reports.size(), 1u) << name;
    EXPECT_EQ(out.reports[0].moduleCode, 831) << name;
    EXPECT_EQ(out.reports[0].routineNumber, 1) << name;
    ++refused;
  }
  // Pins the size of the corpus: a file added without being listed as readable changes this count.
  EXPECT_EQ(refused, 21u);
}

} // namespace
