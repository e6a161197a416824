// The GEM IMG file header and the fixed 16-colour table of 4-plane images.
//
// A file begins with eight or nine 16-bit words, unsigned and big-endian
// (high byte first); the scan-line records follow directly, at byte
// 2 x imgHeaderWords (16 or 18). The probe reads and the writer writes the
// same words; both use the indices and byte offsets below.
#pragma once

#include "imgcodec/img_format.h"

#include <cstdint>

namespace ImgHeader {

// Word indices, from the format's facts.
constexpr uint32_t WordVersion = imgcodec::WordVersion;         // imgVersion: 1 only
constexpr uint32_t WordHeaderWords = imgcodec::WordHeaderWords; // imgHeaderWords: 8 or 9
constexpr uint32_t WordPlanes = imgcodec::WordPlanes;           // imgPlanes: 1 or 4 are readable
constexpr uint32_t WordPatternLength = imgcodec::WordPatternLength; // imgPatternLength
constexpr uint32_t WordPixelWidth = imgcodec::WordPixelWidth;       // imgPixelWidth: 1-65535
constexpr uint32_t WordPixelHeight = imgcodec::WordPixelHeight;     // imgPixelHeight: 1-65535
constexpr uint32_t WordWidth = imgcodec::WordWidth;             // pixels in a scan line, 0 included
constexpr uint32_t WordHeight = imgcodec::WordHeight;           // scan lines, 0 included
constexpr uint32_t WordColourModel = imgcodec::WordColourModel; // only in a 9-word header, 0-3

// Byte offset of a word in the file.
using imgcodec::WordOffset;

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
constexpr uint16_t Version = imgcodec::Version;
constexpr uint16_t HeaderWordsShort = imgcodec::HeaderWordsPlain; // data at byte 16
constexpr uint16_t HeaderWordsLong = imgcodec::HeaderWordsNine;   // data at byte 18
constexpr uint16_t ColourModelMax = imgcodec::ColourModelMax;

// Colour-model values of word 8.
constexpr uint16_t ColourModelOneValue = imgcodec::ColourModelOneValue;
constexpr uint16_t ColourModelComponents = imgcodec::ColourModelComponents;

// Data offset for a header length (only 8 and 9 reach this).
constexpr int16_t DataOffset(uint16_t headerWords) {
  return headerWords == HeaderWordsLong ? static_cast<int16_t>(WordOffset(HeaderWordsLong))
                                        : static_cast<int16_t>(WordOffset(HeaderWordsShort));
}

// A big-endian word from two file bytes.
using imgcodec::WordFromBytes;

} // namespace ImgHeader

// The 16 colours of 4-plane images, indexed by the pixel value the four
// planes form (plane 0 the least significant bit).
using StandardPaletteEntry = imgcodec::Colour;
using imgcodec::StandardPalette;
using imgcodec::StandardPaletteSize;
