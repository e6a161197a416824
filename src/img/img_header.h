// The GEM IMG file header and the fixed 16-colour table of 4-plane images.
//
// A file begins with eight or nine 16-bit words, unsigned and big-endian
// (high byte first); the scan-line records follow directly, at byte
// 2 x imgHeaderWords (16 or 18). The probe reads and the writer writes the
// same words; both use the indices and byte offsets below.
#pragma once

#include <cstdint>

namespace ImgHeader {

// Word indices.
constexpr uint32_t WordVersion = 0;       // imgVersion: 1 only
constexpr uint32_t WordHeaderWords = 1;   // imgHeaderWords: 8 or 9
constexpr uint32_t WordPlanes = 2;        // imgPlanes: 1 or 4 are readable
constexpr uint32_t WordPatternLength = 3; // imgPatternLength: bytes of a pattern run's pattern
constexpr uint32_t WordPixelWidth = 4;    // imgPixelWidth: micrometres, 1-65535
constexpr uint32_t WordPixelHeight = 5;   // imgPixelHeight: micrometres, 1-65535
constexpr uint32_t WordWidth = 6;         // pixels in a scan line, 0 included
constexpr uint32_t WordHeight = 7;        // scan lines, 0 included
constexpr uint32_t WordColourModel = 8;   // imgColourModel: only in a 9-word header, 0-3

// Byte offset of a word in the file.
constexpr uint32_t WordOffset(uint32_t word) { return 2 * word; }

constexpr uint32_t OffsetVersion = WordOffset(WordVersion);
constexpr uint32_t OffsetHeaderWords = WordOffset(WordHeaderWords);
constexpr uint32_t OffsetPlanes = WordOffset(WordPlanes);
constexpr uint32_t OffsetPatternLength = WordOffset(WordPatternLength);
constexpr uint32_t OffsetPixelWidth = WordOffset(WordPixelWidth);
constexpr uint32_t OffsetPixelHeight = WordOffset(WordPixelHeight);
constexpr uint32_t OffsetWidth = WordOffset(WordWidth);
constexpr uint32_t OffsetHeight = WordOffset(WordHeight);
constexpr uint32_t OffsetColourModel = WordOffset(WordColourModel);

// The probe always reads nine words; the writer always writes nine.
constexpr uint32_t WordCount = 9;
constexpr uint32_t ByteCount = WordOffset(WordCount); // 18

// Accepted values.
constexpr uint16_t Version = 1;
constexpr uint16_t HeaderWordsShort = 8; // data at byte 16
constexpr uint16_t HeaderWordsLong = 9;  // data at byte 18
constexpr uint16_t ColourModelMax = 3;

// Colour-model values of word 8.
constexpr uint16_t ColourModelOneValue = 1;   // one value a pixel (0 is taken alike)
constexpr uint16_t ColourModelComponents = 3; // three colour components a pixel

// Data offset for a header length (only 8 and 9 reach this).
constexpr int16_t DataOffset(uint16_t headerWords) {
  return headerWords == HeaderWordsLong ? static_cast<int16_t>(WordOffset(HeaderWordsLong))
                                        : static_cast<int16_t>(WordOffset(HeaderWordsShort));
}

// A big-endian word from two file bytes.
constexpr uint16_t WordFromBytes(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>(high * 256u + low);
}

} // namespace ImgHeader

struct StandardPaletteEntry {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

constexpr uint32_t StandardPaletteSize = 16;

// Indexed by the pixel value the four planes form (plane 0 the least
// significant bit).
constexpr StandardPaletteEntry StandardPalette[StandardPaletteSize] = {
    {255, 255, 255}, // 0
    {255, 0, 0},     // 1
    {0, 255, 0},     // 2
    {255, 255, 0},   // 3
    {0, 0, 255},     // 4
    {255, 0, 255},   // 5
    {0, 255, 255},   // 6
    {192, 192, 192}, // 7
    {128, 128, 128}, // 8
    {128, 0, 0},     // 9
    {0, 128, 0},     // 10
    {128, 128, 0},   // 11
    {0, 0, 128},     // 12
    {128, 0, 128},   // 13
    {0, 128, 128},   // 14
    {0, 0, 0},       // 15
};
