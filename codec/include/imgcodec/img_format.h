// The facts of the GEM IMG format beyond the record grammar (img_records.h),
// written once for every reader and writer of the tree, the plug-in
// included: the header's words, the magic values of its extensions, the
// format's limits, the colour of each plane value where a file names none,
// the rule between a pixel's size and a resolution, and the two helpers
// every parser needs (a big-endian word, a size that cannot overflow).
// Header only, no allocation, no exceptions, no Windows calls.
//
// Header (16-bit big-endian words, high byte first):
//   0 version   1 header length in words   2 planes   3 pattern length
//   4, 5 pixel width and height in micrometres (0: unknown)
//   6, 7 width and height in pixels
//   8 (9-word header) a colour-model word; (longer) an extension's magic,
//     "XIMG", "STTT" or "TIMG", in words 8 and 9
// The records start at byte 2 x (header length).
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgcodec {

// --- The header -----------------------------------------------------------

constexpr uint32_t WordVersion = 0;
constexpr uint32_t WordHeaderWords = 1;
constexpr uint32_t WordPlanes = 2;
constexpr uint32_t WordPatternLength = 3;
constexpr uint32_t WordPixelWidth = 4;  // micrometres
constexpr uint32_t WordPixelHeight = 5; // micrometres
constexpr uint32_t WordWidth = 6;
constexpr uint32_t WordHeight = 7;
constexpr uint32_t WordColourModel = 8;  // a 9-word header's ninth word
constexpr uint32_t WordMagic = 8;        // an extension's four bytes, words 8 and 9
constexpr uint32_t WordXimgModel = 10;   // XIMG: 0 RGB, 1 CMY
constexpr uint32_t WordXimgPalette = 11; // XIMG: three components 0-1000 a colour
constexpr uint32_t WordStttCount = 10;   // STTT: the palette words that follow
constexpr uint32_t WordStttPalette = 11;
constexpr uint32_t WordStPaletteMark = 8; // the 25-word form's 0x0080
constexpr uint32_t WordStPalette = 9;
constexpr uint32_t WordTimgComponents = 10; // TIMG: components, then bits of R, G, B
constexpr uint32_t WordTimgBits = 11;

// The bytes of a header of `words` words: where its records start.
constexpr uint32_t HeaderBytes(uint32_t words) { return 2 * words; }
constexpr uint32_t WordOffset(uint32_t word) { return 2 * word; }

constexpr uint16_t Version = 1; // what the standard files say
constexpr uint16_t HeaderWordsPlain = 8;
constexpr uint16_t HeaderWordsNine = 9;
constexpr uint16_t ColourModelMax = 3;        // the ninth word's values 0-3
constexpr uint16_t ColourModelOneValue = 1;   // one value a pixel (0 is taken alike)
constexpr uint16_t ColourModelComponents = 3; // three colour components a pixel
constexpr uint16_t StPaletteMark = 0x0080;

// Extension magic, as the four bytes of words 8 and 9.
constexpr char MagicXimg[5] = "XIMG";
constexpr char MagicSttt[5] = "STTT";
constexpr char MagicTimg[5] = "TIMG";

// A big-endian word from two file bytes, and word `index` of a buffer that
// holds at least 2 x (index + 1) bytes.
constexpr uint16_t WordFromBytes(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>(high * 256u + low);
}
constexpr uint16_t ReadWord(const uint8_t* bytes, size_t index) {
  return WordFromBytes(bytes[2 * index], bytes[2 * index + 1]);
}
// Whether words 8 and 9 of a buffer of at least 20 bytes hold `magic`.
constexpr bool HasMagic(const uint8_t* bytes, const char (&magic)[5]) {
  return bytes[16] == static_cast<uint8_t>(magic[0]) &&
         bytes[17] == static_cast<uint8_t>(magic[1]) &&
         bytes[18] == static_cast<uint8_t>(magic[2]) && bytes[19] == static_cast<uint8_t>(magic[3]);
}

// --- Limits ---------------------------------------------------------------

constexpr uint32_t MaxSide = 65535; // width and height are one word each
constexpr uint32_t MaxPlanes = 32;  // the deepest variant (chunky x, R, G, B)
constexpr uint32_t MaxIndexedPlanes = 8;
constexpr uint32_t MaxPaletteComponent = 1000; // XIMG; larger values are taken as 1000
// Header bytes a parser looks at: XIMG with 256 colours is the longest
// header any variant needs (11 + 3 x 256 words); longer ones are skipped.
constexpr size_t MaxHeaderBytesUsed = 2 * (11 + 3 * 256);

// a x b (x c) as a size, or false when it does not fit: every allocation
// sized from a file's words goes through this before it is made.
constexpr bool CheckedSize(size_t a, size_t b, size_t* out) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  *out = a * b;
  return true;
}
constexpr bool CheckedSize(size_t a, size_t b, size_t c, size_t* out) {
  size_t ab = 0;
  return CheckedSize(a, b, &ab) && CheckedSize(ab, c, out);
}

// --- Colours --------------------------------------------------------------

// One colour, 8 bits a component: the type every reader, writer and host
// of the tree passes colours in.
struct Colour {
  uint8_t r = 0, g = 0, b = 0;
  constexpr bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b; }
  constexpr bool operator!=(const Colour& o) const { return !(*this == o); }
};

constexpr uint32_t StandardPaletteSize = 16;

// The 16 standard colours of a 4-plane file, indexed by the pixel value the
// four planes form (plane 0 the least significant bit).
constexpr Colour StandardPalette[StandardPaletteSize] = {
    {255, 255, 255}, // 0 white
    {255, 0, 0},     // 1 red
    {0, 255, 0},     // 2 green
    {255, 255, 0},   // 3 yellow
    {0, 0, 255},     // 4 blue
    {255, 0, 255},   // 5 magenta
    {0, 255, 255},   // 6 cyan
    {192, 192, 192}, // 7 light grey
    {128, 128, 128}, // 8 dark grey
    {128, 0, 0},     // 9 dark red
    {0, 128, 0},     // 10 dark green
    {128, 128, 0},   // 11 dark yellow
    {0, 0, 128},     // 12 dark blue
    {128, 0, 128},   // 13 dark magenta
    {0, 128, 128},   // 14 dark cyan
    {0, 0, 0},       // 15 black
};

// The colour of plane value `index` in a file of 1-8 planes that names no
// colours. The values are the colour registers of the machine that drew the
// picture, so a file without a palette shows in that machine's defaults:
//   1 plane   white, black
//   2 planes  the Atari ST's medium-resolution defaults: white, red, green,
//             black (the colours an ST shows such a file in)
//   4 planes  the standard palette
//   8 planes  registers 0-15 as the standard palette and 255 black, as GEM
//             dialogs in 3-D look draw with 0, 7, 8 and 255; registers
//             16-254 keep the grey ramp from white to black that FFmpeg
//             shows and earlier versions gave (255 - index), since no
//             default for them is common to the machines that wrote them
//   3, 5-7    a grey ramp from white (0) to black (all bits set), the order
//             of 1 and 4 planes
// Black for an index beyond the planes, or planes outside 1-8.
constexpr Colour DefaultColour(uint32_t planes, uint32_t index) {
  if (planes < 1 || planes > MaxIndexedPlanes) return {0, 0, 0};
  const uint32_t last = (1u << planes) - 1;
  if (index > last) return {0, 0, 0};
  switch (planes) {
  case 1: return index == 0 ? Colour{255, 255, 255} : Colour{0, 0, 0};
  case 2: {
    constexpr Colour medium[4] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 0}};
    return medium[index];
  }
  case 4: return StandardPalette[index];
  case 8:
    if (index < StandardPaletteSize) return StandardPalette[index];
    if (index == last) return {0, 0, 0};
    break;
  default: break;
  }
  const uint8_t level = static_cast<uint8_t>(255 - (index * 255 + last / 2) / last);
  return {level, level, level};
}

// --- Pixel size and resolution --------------------------------------------
//
// A header gives a pixel's size in micrometres; hosts want a resolution.
// Every conversion goes through one rounding, the plug-in's: the resolution
// in pixels per 10,000 inches is (254,000,000 + size / 2) / size. From it,
// dots an inch for display are resolution / 10,000 exactly (shown to two
// decimals), and whole dots an inch and pixels a metre are rounded to the
// nearest, halves up, from that resolution, never from the micrometres
// again. The way back (a resolution to micrometres) is the plug-in
// writer's.

constexpr int32_t MicrometresPer10kInches = 254000000;

// Pixel size (micrometres, never 0) to resolution (pixels per 10,000 inches).
constexpr int32_t ResolutionFromPixelSize(uint16_t pixelSize) {
  return static_cast<int32_t>((static_cast<uint32_t>(MicrometresPer10kInches) + pixelSize / 2u) /
                              pixelSize);
}

// Resolution to pixel size, in signed 32-bit arithmetic as the plug-in's
// writer has it; only the low 16 bits reach a header. Not for 0.
constexpr int32_t PixelSizeFromResolution(int32_t resolution) {
  return (resolution / 2 + MicrometresPer10kInches) / resolution;
}

// Dots an inch of a pixel size; 0 when the size is 0 (unknown).
constexpr double DpiFromPixelSize(uint16_t pixelSize) {
  return pixelSize == 0 ? 0.0 : ResolutionFromPixelSize(pixelSize) / 10000.0;
}

// Whole dots an inch of a pixel size, at least 1 (a pixel wider than two
// inches still has a size); 0 when the size is 0.
constexpr uint32_t WholeDpiFromPixelSize(uint16_t pixelSize) {
  if (pixelSize == 0) return 0;
  const uint32_t dpi = (static_cast<uint32_t>(ResolutionFromPixelSize(pixelSize)) + 5000) / 10000;
  return dpi ? dpi : 1;
}

// Pixels a metre (PNG's unit) of a resolution in dots an inch: the
// resolution in pixels per 10,000 inches (to the nearest) over 254, to the
// nearest, halves up, in integers so that a half is a half.
inline uint32_t PixelsPerMetreFromDpi(double dpi) {
  if (!(dpi > 0)) return 0;
  const double per10k = dpi * 10000.0 + 0.5;
  if (per10k >= 4294967295.0 * 254.0) return 4294967295u;
  const uint64_t resolution = static_cast<uint64_t>(per10k);
  return static_cast<uint32_t>((resolution + 127) / 254);
}
// Dots an inch of pixels a metre.
constexpr double DpiFromPixelsPerMetre(uint32_t perMetre) { return perMetre * 0.0254; }

} // namespace imgcodec
