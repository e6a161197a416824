// The codec's IMG writer (gemimg's and the other hosts'): the forms the
// plug-in does not write, in the
// layouts other programs read, on the same scan-line records as the plug-in.
//
// Forms (every header word big-endian; word 3, the pattern length, is 1
// because every pattern run the records carry has a one-byte pattern):
//
//   Standard   8 words: version 1, 8, planes (1 or 4), 1, pixel width and
//              height in micrometres, width, height. 1 plane: 1 = black ink
//              on white; 4 planes: the standard 16 colours. No ninth word,
//              so FFmpeg opens it too (it refuses a 9-word header unless the
//              ninth word is 3, and the plug-in writes 1). With ninthWord
//              the plug-in's own header instead: 9 words, the ninth 1.
//   Ximg       11 + 3 x 2^planes words: the 8 standard words, "XIMG", colour
//              model 0 (RGB), then red, green and blue of each colour in
//              0-1000 (XimgComponent). 1, 2, 4 or 8 planes.
//   Ximg24     11 words: the 8 standard words (24 planes), "XIMG", colour
//              model 0, no palette. A row is red, green, blue a pixel,
//              padded with zero bytes to a multiple of 16 pixels (FFmpeg's
//              rule for 24-plane XIMG; 8-pixel padding shears its rows), and
//              is one run of records.
//
// Planar rows (every form but Ximg24) are one plane line of (width + 7) / 8
// bytes a plane, plane 0 (bit 0 of the index) first, the leftmost pixel in
// the most significant bit, pixels past the width index 0; each plane line
// is its own run of records, so no run reaches into the next plane.
//
// Equal scan lines (equal as the file holds them) are folded into a vertical
// replication record before the line, at most 255 lines a record; a run of a
// single line gets none. Rows stream: the writer holds the pending scan line
// and the row being compared with it, nothing that grows with the height.
#pragma once

#include "imgcodec/variant_probe.h" // Colour

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace imgcodec {

enum class WriteLayout : uint8_t { Standard, Ximg, Ximg24 };

struct WriteForm {
  WriteLayout layout = WriteLayout::Standard;
  uint16_t planes = 1; // Standard 1 or 4; Ximg 1, 2, 4 or 8; Ximg24 24
  // 2^planes colours for Standard (the fixed ones) and Ximg; empty for
  // Ximg24. Equal entries are allowed: a colour is written as its first.
  std::vector<Colour> palette;
  // Standard only: the plug-in's 9-word header (a ninth word of 1), for
  // hosts that read only what the plug-in writes.
  bool ninthWord = false;
};

// The standard form of 1 plane (white 0, black 1) or 4 planes (the
// standard 16 colours, by index).
WriteForm StandardForm(uint16_t planes);

// The smallest codec form that holds a picture's colours exactly, given the
// distinct colours it holds (duplicates are ignored; a caller may stop
// gathering at 257, which only says "24 planes"):
//  - up to 256 colours: Ximg in 1, 2, 4 or 8 planes with the picture's own
//    palette, lightest colour first (ties by red, green, blue), the unused
//    entries black. A picture of white and black (or one of them) gets white
//    0 and black 1, the standard meaning of a plane bit, so that a reader
//    that ignores the palette still shows dark ink on light paper;
//  - above 256 colours: Ximg24.
// No colours at all (an empty picture) gives 1 plane, white and black.
WriteForm ChooseForm(std::vector<Colour> colours);

// The form gemimg writes a picture in when it is not told one: the most
// widely read form that holds its colours exactly. Standard black and white
// when it holds white and black only (or nothing), the standard 16 colours
// when each of its colours is one of them, else ChooseForm's.
WriteForm DefaultForm(const std::vector<Colour>& colours);

// A colour component 0-255 as an XIMG component 0-1000: the smallest value
// that a reader scaling back by rounding (value x 255 / 1000 to the nearest,
// FFmpeg's rule) or by truncation gets the component from exactly, that is
// ceil(component x 1000 / 255).
uint16_t XimgComponent(uint8_t component);

// The pixel size written where the caller gives 0 (the source does not say):
// the GEM screen pixel, as the plug-in writes for a resolution of 0.
constexpr uint16_t DefaultPixelSize = 372;

struct WriteRequest {
  uint32_t width = 0;      // 0-65535; 0 writes the header only
  uint32_t height = 0;     // 0-65535
  uint16_t pixelWidth = 0; // micrometres; 0: DefaultPixelSize
  uint16_t pixelHeight = 0;
  WriteForm form;
};

// Header length in words of a form (8 or 9, 11 + 3 x 2^planes, or 11).
uint32_t HeaderWords(const WriteForm& form);

// A refused form, a row that does not fit it, or a row count that does not
// match the height. What the sink has taken stays taken.
struct VariantWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where the bytes go, in order. A sink reports its own failures by
// throwing; the writer lets them through.
using ByteSink = std::function<void(const uint8_t* bytes, size_t count)>;

// A sink that writes to a stdio stream and throws VariantWriteError when a
// write falls short.
ByteSink FileSink(std::FILE* out);

class VariantWriter {
public:
  // Checks the form and writes the header. Throws VariantWriteError for a
  // form or size the format cannot hold.
  VariantWriter(const WriteRequest& request, ByteSink sink);

  // The next row as one palette index a byte (width bytes); Standard and
  // Ximg forms. An index beyond the form's colours is refused.
  void WriteIndexRow(const uint8_t* indices);
  // The next row of a black-and-white form as its one plane's bytes
  // ((width + 7) / 8 of them), a set bit ink, the first pixel in bit 7 of
  // the first byte: WriteIndexRow without a byte a pixel. The bits past the
  // width are taken as 0.
  void WriteInkBitRow(const uint8_t* bits);
  // The next row as red, green, blue a pixel (3 x width bytes); every form.
  // For a palette form each pixel must be one of the palette's colours.
  void WriteRgbRow(const uint8_t* rgb);
  // Writes the pending lines. The rows written must number the height.
  void Finish();

  uint32_t RowsWritten() const { return rows_; }

private:
  void PackIndices(const uint8_t* indices);
  void TakePacked();
  void FlushPending();
  uint8_t LookUp(const uint8_t* pixel, uint32_t x);

  WriteRequest request_;
  ByteSink sink_;
  uint32_t planeBytes_ = 0; // bytes of one plane line (Ximg24: the padded row)
  uint32_t planeCount_ = 0; // plane lines a scan line
  uint32_t rows_ = 0;
  uint32_t repeat_ = 0; // lines the pending scan line stands for; 0: none pending
  bool finished_ = false;
  std::vector<uint8_t> current_; // the row just given, as the file holds it
  std::vector<uint8_t> pending_; // the scan line waiting to be written
  std::vector<uint8_t> indices_; // a colour row mapped to indices
  std::vector<uint8_t> out_;     // records of one scan line
  // Colour to index: open addressing over 1024 slots of (24-bit colour + 1,
  // index), the last pixel's colour cached for runs.
  std::vector<uint32_t> slotKey_;
  std::vector<uint8_t> slotIndex_;
  uint32_t lastKey_ = 0;
  uint8_t lastIndex_ = 0;
};

} // namespace imgcodec
