// gemimg's header phase, its choice of reader and the one face over both
// readers, through the gemimg program: files whose header alone misleads
// (plane lines padded to 16 pixels, a 9-word header whose ninth word is 3
// over a black-and-white body, records that run over their plane lines)
// read right by `convert` and judged right by `check`, the same facts for a
// standard file whichever reader reads it, and the colours of plane values
// where a file names none.
#include "variant_support.h"

namespace {

using namespace vtest;

const char* Gemimg() {
  const char* bin = std::getenv("GEMIMG_BIN");
  return bin ? bin : GEMIMG_BINARY_DIR "/gemimg";
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Gem(const std::string& args) {
  return Text(RunCommand(std::string(Quote(Gemimg())) + " " + args + " 2>&1"));
}

// The picture gemimg converts a file to, as R, G, B bytes.
Picture Converted(const Staged& in, const std::string& name) {
  const std::string out = in.path + "." + name + ".ppm";
  Gem("convert --force " + Quote(in.path) + " " + Quote(out));
  Picture p = ParsePnm(ReadBytes(out));
  std::remove(out.c_str());
  return p;
}

constexpr uint16_t Width = 20, Height = 6;

// Pixel (x, y) of the test picture, a plane value 0-15. Pixels 0-15 repeat
// every 8 so that a plane line's first two bytes are equal (a run can give
// them); the rest vary.
uint32_t Value(uint32_t x, uint32_t y, uint32_t planes) {
  const uint32_t v = x < 16 ? (x % 8 * 5 + y * 3) % 16 : (x * 7 + y * 11) % 16;
  const uint32_t mask = (1u << planes) - 1;
  return v & mask;
}

// One scan line's records: each plane line padded to `pad` pixels, as one
// bit string, or as a run for its first two bytes (solid, or a pattern
// run) and a bit string for the rest.
Bytes ScanLine(uint32_t y, uint32_t planes, uint32_t pad, bool runs) {
  const uint32_t lineBytes = (Width + pad - 1) / pad * pad / 8;
  Bytes out;
  for (uint32_t k = 0; k < planes; ++k) {
    Bytes line(lineBytes, 0);
    for (uint32_t x = 0; x < Width; ++x)
      if (Value(x, y, planes) >> k & 1) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    if (!runs) {
      out = Concat({out, BitString(line)});
      continue;
    }
    const uint8_t v = line[0]; // == line[1]
    if (v == 0x00 || v == 0xFF) out.push_back(static_cast<uint8_t>((v & 0x80) | 2));
    else out = Concat({out, Bytes{0, 2, v}});
    out = Concat({out, BitString(Bytes(line.begin() + 2, line.end()))});
  }
  return out;
}

Bytes StandardFile(uint16_t headerWords, uint32_t planes, uint32_t pad, bool runs) {
  Bytes data;
  for (uint32_t y = 0; y < Height; ++y) data = Concat({data, ScanLine(y, planes, pad, runs)});
  if (headerWords == 9)
    return Words({1, 9, static_cast<uint16_t>(planes), 1, 372, 372, Width, Height, 1}, data);
  return Words({1, 8, static_cast<uint16_t>(planes), 1, 372, 372, Width, Height}, data);
}

Bytes WantRgb(uint32_t planes) {
  Bytes rgb;
  for (uint32_t y = 0; y < Height; ++y)
    for (uint32_t x = 0; x < Width; ++x) {
      const imgcodec::Colour c = imgcodec::DefaultColour(planes, Value(x, y, planes));
      rgb.insert(rgb.end(), {c.r, c.g, c.b});
    }
  return rgb;
}

// info --json without what differs between readers by design (values of
// these keys hold no comma).
std::string ReaderFreeFacts(std::string json) {
  for (const char* key : {"\"file\": ", "\"fileSize\": ", "\"reader\": ", "\"padding\": "}) {
    const size_t at = json.find(key);
    if (at == std::string::npos) continue;
    const size_t end = json.find_first_of(",}", at);
    json.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return json;
}

struct Padded {
  const char* name;
  uint16_t headerWords;
  uint32_t planes;
  bool runs;
};

// Plain 1- and 4-plane files padded to 16 pixels: the records line up only
// that way, so gemimg's own reader reads them; an 8-pixel file of the same
// picture goes to the plug-in. Both give the picture, check calls both
// sound in the same words, and info says the same of both but the reader.
TEST(ImgInput, StandardFilesPaddedTo16PixelsReadRight) {
  const Padded cases[] = {
      {"1 plane, a record a line", 8, 1, false},  {"1 plane, runs", 8, 1, true},
      {"4 planes, a record a line", 8, 4, false}, {"4 planes, runs", 8, 4, true},
      {"4 planes, runs, 9 words", 9, 4, true},    {"1 plane, runs, 9 words", 9, 1, true},
  };
  for (const Padded& c : cases) {
    SCOPED_TRACE(c.name);
    const Staged eight("pad8.img", StandardFile(c.headerWords, c.planes, 8, c.runs));
    const Staged sixteen("pad16.img", StandardFile(c.headerWords, c.planes, 16, c.runs));
    EXPECT_TRUE(SameBytes(Converted(eight, "8").rgb, WantRgb(c.planes)));
    EXPECT_TRUE(SameBytes(Converted(sixteen, "16").rgb, WantRgb(c.planes)));
    const std::string kind = c.planes == 1 ? "black and white" : "16 colours";
    const std::string sound = ": sound (20 x 6, " + kind + ")\n";
    EXPECT_EQ(Gem("check " + Quote(eight.path)), eight.path + sound);
    EXPECT_EQ(Gem("check " + Quote(sixteen.path)), sixteen.path + sound);
    const std::string info8 = Gem("info --json " + Quote(eight.path));
    const std::string info16 = Gem("info --json " + Quote(sixteen.path));
    EXPECT_NE(info8.find("\"reader\": \"plug-in\""), std::string::npos) << info8;
    EXPECT_NE(info16.find("\"reader\": \"gemimg\""), std::string::npos) << info16;
    EXPECT_NE(info16.find("\"padding\": 16"), std::string::npos) << info16;
    EXPECT_EQ(ReaderFreeFacts(info8), ReaderFreeFacts(info16));
  }
}

// The plug-in reads a 9-word header with a ninth word of 3 over one plane
// and a pattern length of 1 as black and white; so does gemimg.
TEST(ImgInput, NineWordsModelThreeOverOnePlaneIsBlackAndWhite) {
  for (uint32_t pad : {8u, 16u}) {
    Bytes data;
    for (uint32_t y = 0; y < Height; ++y) data = Concat({data, ScanLine(y, 1, pad, true)});
    const Staged file("nine3.img", Words({1, 9, 1, 1, 372, 372, Width, Height, 3}, data));
    EXPECT_TRUE(SameBytes(Converted(file, "bw").rgb, WantRgb(1))) << pad;
    EXPECT_EQ(Gem("check " + Quote(file.path)), file.path + ": sound (20 x 6, black and white)\n");
  }
}

// A record that runs over its plane line, in a file whose plane lines are
// the same at either padding: the plug-in would carry it on into the next
// plane line; gemimg's reader clips it, and check does not call it sound.
TEST(ImgInput, RecordsOverTheirPlaneLinesAreNeverSound) {
  // 16 pixels, 1 plane: two bytes a line; the first line's solid run gives 3.
  const Staged file("over.img", Words({1, 8, 1, 1, 372, 372, 16, 2}, {0x83, 0x02}));
  EXPECT_EQ(Gem("check " + Quote(file.path)),
            file.path + ": overrun (16 x 2, black and white): 1 record runs over the end of its "
                        "plane line, read clipped there\n");
  const Picture p = Converted(file, "over");
  EXPECT_EQ(p.rgb, Concat({Bytes(3 * 16, 0), Bytes(3 * 16, 255)}))
      << "clipped: the second row is white";
}

// Plane values without a palette are colour registers.
TEST(ImgInput, PlaneValuesWithoutAPaletteAreRegisters) {
  struct Registers {
    uint16_t planes;
    std::vector<uint8_t> values;
    Bytes want;
  };
  const Registers cases[] = {
      // GEM dialogs in 3-D look: white, light grey, dark grey, black.
      {8, {0, 7, 8, 255}, {255, 255, 255, 192, 192, 192, 128, 128, 128, 0, 0, 0}},
      // The ST's medium resolution: white, red, green, black.
      {2, {0, 1, 2, 3}, {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0}},
  };
  for (const Registers& c : cases) {
    // Four pixels, each plane line one bit string of one byte.
    Bytes data;
    for (uint32_t k = 0; k < c.planes; ++k) {
      uint8_t bits = 0;
      for (uint32_t x = 0; x < 4; ++x)
        if (c.values[x] >> k & 1) bits |= static_cast<uint8_t>(0x80 >> x);
      data = Concat({data, BitString({bits})});
    }
    const Staged file("registers.img", Words({1, 8, c.planes, 1, 372, 372, 4, 1}, data));
    EXPECT_EQ(Converted(file, "reg").rgb, c.want) << c.planes << " planes";
  }
}

} // namespace
