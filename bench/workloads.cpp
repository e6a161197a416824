#include "workloads.h"

#include <cmath>
#include <cstring>

namespace {

uint32_t Hash(uint32_t a) {
  a ^= a >> 16;
  a *= 0x7FEB352Du;
  a ^= a >> 15;
  a *= 0x846CA68Bu;
  a ^= a >> 16;
  return a;
}

// A page of text: lines of glyphs 12 rows high at a pitch of 20 rows, words
// of 2 to 9 letters, a blank line after every 11 lines (paragraphs), margins
// of a sixteenth of the width at either side and 40 blank rows at the top.
constexpr uint32_t TopMargin = 40;
constexpr uint32_t LinePitch = 20;
constexpr uint32_t GlyphRows = 12;
constexpr uint32_t GlyphCount = 64;
constexpr uint32_t LetterAdvance = 9;
constexpr uint32_t SpaceWidth = 6;
constexpr uint32_t LinesPerParagraph = 12; // the last of them blank

struct Font {
  uint8_t rows[GlyphCount][GlyphRows];
};

// Letter-like shapes: one or two stems, one or two bars, some with
// ascenders, all within the left 7 columns of an 8-pixel cell.
const Font& TheFont() {
  static const Font font = [] {
    Font f{};
    for (uint32_t g = 0; g < GlyphCount; ++g) {
      const uint32_t h = Hash(g + 1);
      const uint32_t top = (h & 1) ? 0 : 4; // ascender or x-height
      const uint8_t stem1 = static_cast<uint8_t>(0x80u >> (h >> 1) % 3);
      const uint8_t stem2 = (h & 8) ? static_cast<uint8_t>(0x80u >> (4 + (h >> 4) % 3)) : 0;
      const uint32_t bar1 = top + (h >> 8) % (GlyphRows - top);
      const uint32_t bar2 = 4 + (h >> 12) % 8;
      const uint8_t barBits = static_cast<uint8_t>(0xFE << ((h >> 16) % 3));
      for (uint32_t r = 0; r < GlyphRows; ++r) {
        uint8_t bits = 0;
        if (r >= top) bits |= stem1 | stem2;
        if (r == bar1 || r == bar2) bits |= barBits;
        f.rows[g][r] = bits;
      }
    }
    return f;
  }();
  return font;
}

void OrBits(uint8_t* row, uint32_t rowBytes, uint32_t x, uint8_t bits) {
  const uint32_t at = x / 8, shift = x % 8;
  if (at < rowBytes) row[at] |= static_cast<uint8_t>(bits >> shift);
  if (shift && at + 1 < rowBytes) row[at + 1] |= static_cast<uint8_t>(bits << (8 - shift));
}

void TextRow(uint32_t width, uint32_t y, uint8_t* row, uint32_t rowBytes) {
  if (y < TopMargin) return;
  const uint32_t line = (y - TopMargin) / LinePitch;
  const uint32_t r = (y - TopMargin) % LinePitch;
  const uint32_t inParagraph = line % LinesPerParagraph;
  if (r >= GlyphRows || inParagraph == LinesPerParagraph - 1) return;
  const uint32_t left = width / 16;
  const uint32_t right = width - width / 16;
  uint32_t end = right;
  if (inParagraph == LinesPerParagraph - 2)
    end = left + (right - left) * (20 + Hash(line) % 60) / 100;
  uint32_t x = left + (inParagraph == 0 ? 4 * LetterAdvance : 0);
  const Font& font = TheFont();
  for (uint32_t word = 0;; ++word) {
    const uint32_t letters = 2 + Hash(line * 7919u + word) % 8;
    if (x + letters * LetterAdvance > end) break;
    for (uint32_t i = 0; i < letters; ++i) {
      const uint32_t glyph = Hash(line * 131071u + word * 31u + i) % GlyphCount;
      OrBits(row, rowBytes, x, font.rows[glyph][r]);
      x += LetterAdvance;
    }
    x += SpaceWidth;
  }
}

// Byte i of byte line k of row y in the worst case: neighbours differ by 37
// (never 0 modulo 256), rows by 101.
uint8_t NoiseByte(uint32_t i, uint32_t y, uint32_t k) {
  return static_cast<uint8_t>(i * 37u + y * 101u + k * 59u + 0x5Au);
}

uint8_t PhotoIndex(uint32_t x, uint32_t y) {
  const double fx = x, fy = y;
  // Broad shading with fine texture, as in a scanned photograph.
  double v = 7.5 + 3.5 * std::sin(fx * 0.011 + 1.3 * std::sin(fy * 0.009)) +
             2.5 * std::cos(fy * 0.013 - fx * 0.004) +
             1.2 * std::sin(fx * 0.31 + fy * 0.05) * std::sin(fy * 0.27);
  // A random dither, like grain: no period that would line bytes up.
  v += (Hash(x * 73856093u ^ y * 19349663u) & 0xFFu) / 256.0 - 0.5;
  long q = std::lround(v);
  return static_cast<uint8_t>(q < 0 ? 0 : q > 15 ? 15 : q);
}

} // namespace

bool ParseWorkload(const std::string& name, Workload* kind) {
  if (name == "text") *kind = Workload::Text;
  else if (name == "photo") *kind = Workload::Photo;
  else if (name == "noise") *kind = Workload::Noise;
  else if (name == "noise16") *kind = Workload::Noise16;
  else return false;
  return true;
}

const char* WorkloadName(Workload kind) {
  switch (kind) {
  case Workload::Text: return "text";
  case Workload::Photo: return "photo";
  case Workload::Noise: return "noise";
  case Workload::Noise16: return "noise16";
  }
  return "?";
}

bool WorkloadIsColour(Workload kind) {
  return kind == Workload::Photo || kind == Workload::Noise16;
}

void WorkloadMonoRow(Workload kind, uint32_t width, uint32_t y, uint8_t* row) {
  const uint32_t rowBytes = (width + 7) / 8;
  std::memset(row, 0, rowBytes);
  if (kind == Workload::Noise) {
    for (uint32_t i = 0; i < rowBytes; ++i) row[i] = NoiseByte(i, y, 0);
  } else if (kind == Workload::Text) {
    TextRow(width, y, row, rowBytes);
  } else {
    // A colour workload in black and white: index 8 and above is ink.
    for (uint32_t x = 0; x < width; ++x) {
      if (PhotoIndex(x, y) >= 8) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
  }
  if (width % 8) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}

void WorkloadIndexRow(Workload kind, uint32_t width, uint32_t y, uint8_t* row) {
  switch (kind) {
  case Workload::Photo:
    for (uint32_t x = 0; x < width; ++x) row[x] = PhotoIndex(x, y);
    break;
  case Workload::Noise16:
    for (uint32_t i = 0; 8 * i < width; ++i) {
      uint8_t planes[4];
      for (uint32_t k = 0; k < 4; ++k) planes[k] = NoiseByte(i, y, k);
      for (uint32_t b = 0; b < 8 && 8 * i + b < width; ++b) {
        uint8_t index = 0;
        for (uint32_t k = 0; k < 4; ++k)
          index |= static_cast<uint8_t>(((planes[k] >> (7 - b)) & 1u) << k);
        row[8 * i + b] = index;
      }
    }
    break;
  case Workload::Text:
  case Workload::Noise: {
    // Black-and-white workloads in colour: ink is index 15 (black), paper 0.
    const uint32_t rowBytes = (width + 7) / 8;
    uint8_t mono[8192];
    if (rowBytes > sizeof mono) return;
    WorkloadMonoRow(kind, width, y, mono);
    for (uint32_t x = 0; x < width; ++x) row[x] = (mono[x / 8] & (0x80u >> (x % 8))) ? 15 : 0;
    break;
  }
  }
}
