// The header of every GEM IMG variant found in the wild, parsed and checked
// whole before anything is sized from it, and what it says about the rows:
// a description, or a refusal with its cause in words.
//
// Header (16-bit big-endian words):
//   0 version   1 header length in words   2 planes   3 pattern length
//   4, 5 pixel width and height in micrometres (0: unknown)
//   6, 7 width and height in pixels
// and after word 7, by kind:
//   8 words          nothing
//   9 words          word 8: 3 for three components a pixel, else 0 or 1
//   XIMG             "XIMG", a colour model (0 RGB, 1 CMY), then up to
//                    2^planes entries of three components 0-1000
//   STTT             "STTT", a colour count, that many Atari ST palette
//                    words (0x0RGB, three bits a channel; STE: four)
//   0x0080 + 16      the word 0x0080 and 16 ST palette words (25 words)
//   TIMG             "TIMG", a component count and the bits of red, green
//                    and blue (high colour: 15 planes of 5-5-5)
//   anything longer  skipped
//
// What a scan line holds, by planes (the layouts):
//   1-8              that many bit planes, one palette index a pixel: the
//                    file's palette, else a default (DefaultPalette)
//   15 (TIMG)        bit planes whose bits form red, green and blue; the
//                    records of the whole image are one stream cut into
//                    lines (a record runs on into the next line), and
//                    00 00 n repeats n + 1 bytes of the scan line before
//   16, 24, 32       one run of records over chunky pixels: big-endian
//                    5-6-5, R G B, x R G B
//   9-word forms     the plug-in's own 8-bit (8 planes, word 8 = 1: one
//                    line of grey levels) and true colour (1 plane, pattern
//                    length 3, word 8 = 3: three component lines of the
//                    width in bytes, patterns of one byte), and the other
//                    writers' true colour under the same header: chunky
//                    B G R with every count in units of 3 bytes
//
// Row padding: plane lines (or chunky rows) padded to 8 pixels or to 16
// (and chunky rows also unpadded). Where the candidates differ, one walk of
// the records without output for each decides: the one whose records line
// up with the height (the walk in variant_reader.cpp). The same
// walk decides between the two 9-word true-colour forms and between the
// plug-in's 8-bit form and eight bit planes.
#pragma once

#include "imgcodec/img_format.h"
#include "imgcodec/variant_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imgcodec {

enum class HeaderKind : uint8_t {
  Plain,     // 8 words
  NineWords, // 9 words, word 8 a colour-model word
  Ximg,      // "XIMG"
  Sttt,      // "STTT"
  StPalette, // 0x0080 and 16 Atari ST palette words, no magic
  Timg,      // "TIMG"
  Unknown,   // longer, with no extension we know: skipped
};

enum class Layout : uint8_t {
  Planar,       // 1-8 bit planes, a palette index a pixel
  PlanarDirect, // bit planes forming red, green and blue bits (TIMG)
  Chunky565,    // 16 planes: big-endian 5-6-5 pixels
  Chunky24,     // 24 planes: R, G, B bytes
  Chunky32,     // 32 planes: x, R, G, B bytes
  PluginGrey8,  // the plug-in's 8-bit form: one line of grey levels
  PluginRgb,    // the plug-in's true colour: R, G and B lines, one-byte patterns
  Bgr24InUnits, // other writers' 9-word true colour: B, G, R, counts in units of 3
};

enum class PaletteSource : uint8_t {
  None,       // direct colour: no palette
  File,       // the file's own (XIMG, STTT or ST palette words)
  Default,    // none in the file: DefaultPalette
  GreyLevels, // the plug-in's 8-bit form: index i is grey level i
};

// How the row layout and padding were settled.
enum class Decision : uint8_t {
  Only,    // one candidate
  Walked,  // a walk of the records chose among several
  Assumed, // several, but the source could not be read twice: the first taken
};

struct Description {
  HeaderKind header = HeaderKind::Plain;
  uint16_t version = 0;
  uint16_t headerWords = 0;
  uint16_t planes = 0;
  uint16_t patternLength = 0;
  uint16_t pixelWidth = 0; // micrometres; 0 = unknown
  uint16_t pixelHeight = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool hasModelWord = false; // word 8 of a 9-word header, XIMG's colour model
  uint16_t modelWord = 0;

  Layout layout = Layout::Planar;
  uint32_t padding = 8; // pixels a plane line or chunky row is padded to (1: none)
  Decision decision = Decision::Only;

  bool indexed = true;         // rows of palette indices (else R, G, B)
  std::vector<Colour> palette; // indexed: 2^planes entries (256 for grey levels)
  PaletteSource paletteSource = PaletteSource::Default;
  uint32_t fileColours = 0; // palette entries the file gave (the rest default)
  uint8_t redBits = 0, greenBits = 0, blueBits = 0; // PlanarDirect

  // The records: each scan line is lineRecords lines of lineBytes bytes,
  // read with this pattern length and counts in units of recordUnit bytes.
  uint32_t lineRecords = 0;
  uint32_t lineBytes = 0;
  uint32_t recordPattern = 0;
  uint32_t recordUnit = 1;
  // TIMG: the records run on over line ends (the rest of a record carries
  // into the next line, and into the next scan line), and 00 00 n copies
  // n + 1 bytes of the scan line before. Elsewhere a record is clipped at
  // the end of its line.
  bool carryOver = false;
  bool lineCopies = false;
  uint32_t dataOffset = 0; // bytes of header

  std::vector<std::string> notes; // what was taken on trust or repaired
};

const char* HeaderKindWords(HeaderKind kind);   // "XIMG", "8 words", ...
const char* LayoutWords(Layout layout);         // "4 bit planes", ...
std::string PaletteWords(const Description& d); // "the file's (16 colours)", ...
std::string PaddingWords(const Description& d); // "8 pixels (chosen by the records)", ...
// One line: "XIMG, 8 planes, palette from the file (256 colours), rows padded to 8 pixels".
std::string Summary(const Description& d);

// The colours of a file of 1-8 planes without a palette: DefaultColour
// (img_format.h) of each of its 2^planes values; empty for other planes.
std::vector<Colour> DefaultPalette(uint32_t planes);

// The header phase's answer: a description, or why not, typed.
enum class HeaderStatus : uint8_t {
  Ok,          // described; the layout is the first candidate until settled
  NeedMore,    // the bytes given end inside the header: give `wanted` bytes
  NotImg,      // not an IMG file (its words say so)
  CutShort,    // an IMG file that ends inside its header
  Unsupported, // an IMG variant no reader here takes (12 planes, ...)
  ReadFailed,  // the source failed
};

struct HeaderResult {
  HeaderStatus status = HeaderStatus::NotImg;
  bool ok = false;         // status == Ok
  Description description; // Ok: whole; otherwise the words read, as far as read
  std::string refusal;     // why not, in words ("not an IMG file: the version word is 35152")
  size_t wanted = 0;       // NeedMore: the bytes of the file the header phase wants
};

// The header phase, in one call: the first `size` bytes of a file in, its
// description or a typed refusal out. wholeFile says whether they are the
// whole file; when they are not and the header goes on beyond them, the
// answer is NeedMore with the count wanted (at most MaxHeaderBytesUsed: the
// rest of a longer header is skipped), unless what was given already
// refuses the file. Looks at no byte beyond `size`.
HeaderResult ReadHeader(const uint8_t* bytes, size_t size, bool wholeFile);

// The same from a byte source standing at the file's start: reads the
// header (skipping what no variant needs) and leaves the source after it.
HeaderResult ReadHeader(ByteSource& source);

// The parser under ReadHeader: bytes holds the first `got` bytes of the
// file (at most MaxHeaderBytesUsed are looked at); headerComplete says
// whether the file holds the whole header (its length word x 2 bytes).
HeaderResult ParseHeader(const uint8_t* bytes, size_t got, bool headerComplete);

// The ways a described file's records may be read, in the order ties are
// broken: the first is the documented default.
struct Candidate {
  Layout layout;
  uint32_t padding;
  uint32_t lineRecords;
  uint32_t lineBytes;
  uint32_t recordPattern;
  uint32_t recordUnit;
  bool carryOver;
  bool lineCopies;
};
std::vector<Candidate> Candidates(const Description& d);
// Sets the layout fields and the palette for a candidate.
void ApplyCandidate(const Candidate& c, Description* d);
// The reading a description's layout fields give (ApplyCandidate's inverse).
Candidate ReadingOf(const Description& d);

} // namespace imgcodec
