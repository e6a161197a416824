// Row conversion and colour counting.
#include "gemimg/row_convert.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// An Index8 value outside the palette gives Rgb{}, which Convert treats as black, instead of
// reading past the palette's end.
Rgb PixelColour(const RasterInfo& info, const uint8_t* row, uint32_t x) {
  switch (info.kind) {
  case PixelKind::Bits1: {
    // The leftmost pixel is a byte's top bit: x = 10 tests row[1] with 0x80 >> 2 = 0x20.
    uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
    return {v, v, v};
  }
  case PixelKind::Gray8: return {row[x], row[x], row[x]};
  case PixelKind::Index8:
    return x < info.width && row[x] < info.palette.size() ? info.palette[row[x]] : Rgb{};
  case PixelKind::Rgb24: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  }
  return {};
}

uint8_t Grey(Rgb c) {
  // The weights add up to 1000 and the 500 rounds, so the result stays within 0 to 255: white
  // gives 255500 / 1000 = 255, pure red 76745 / 1000 = 76.
  return static_cast<uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
}

// A row as red, green, blue triples: an Rgb24 row itself, any other row
// converted into buffer, so that the pixel loops need no switch.
const uint8_t* RgbRow(const RasterInfo& info, const uint8_t* row, std::vector<uint8_t>& buffer) {
  // The result points at the caller's row or into buffer, so it holds only until either changes.
  if (info.kind == PixelKind::Rgb24) return row;
  buffer.resize(3 * static_cast<size_t>(info.width));
  uint8_t* out = buffer.data();
  for (uint32_t x = 0; x < info.width; ++x) {
    const Rgb c = PixelColour(info, row, x);
    out[3 * x] = c.r;
    out[3 * x + 1] = c.g;
    out[3 * x + 2] = c.b;
  }
  return out;
}

Rgb RgbAt(const uint8_t* rgb, uint32_t x) { return {rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]}; }

bool IsStandard(Rgb c) {
  for (const Rgb& s : imgcodec::StandardPalette) {
    if (s == c) return true;
  }
  return false;
}

// Sixteenths to whole levels, rounded half away from zero.
int32_t Sixteenths(int32_t v) { return v >= 0 ? (v + 8) / 16 : -((8 - v) / 16); }

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One row of Floyd-Steinberg diffusion over `channels` channels: for each
// pixel in the row's direction, quantise(levels with the error carried to
// it, output) gives the quantised levels, whose difference is spread 7/16
// ahead, 3/16 below behind, 5/16 below and 1/16 below ahead. errors holds
// (width + 2) x channels sixteenths: on entry this row's, on return the
// next row's.
template <int Channels, typename Quantise>
void DiffuseRow(uint32_t width, bool leftToRight, const uint8_t* levels,
                std::vector<int32_t>& errors, Quantise quantise) {
  int32_t ahead[Channels] = {};    // to the next pixel of this row
  int32_t diagonal[Channels] = {}; // to the next pixel's place in the next row
  const int step = leftToRight ? 1 : -1;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t x = leftToRight ? i : width - 1 - i;
    int32_t* cell = &errors[(x + 1) * Channels];
    // Cells 0 and width + 1 are guards, so the first pixel in either direction has a place behind
    // it to write to without a bounds test.
    int32_t* behind = &errors[(x + 1 - step) * Channels];
    int32_t wanted[Channels];
    for (int c = 0; c < Channels; ++c) {
      // This is the last use of the cell's error for this row. The clamp drops whatever lies
      // outside 0 to 255. A level of 100 with 40 sixteenths carried becomes 100 + 48 / 16 = 103.
      wanted[c] = Clamp(levels[x * Channels + c] + Sixteenths(cell[c] + ahead[c]));
    }
    int32_t got[Channels];
    quantise(x, wanted, got);
    for (int c = 0; c < Channels; ++c) {
      const int32_t error = wanted[c] - got[c];
      // The shares add up to 16 x error: an error of 100 puts 300 behind, 500 below, 700 ahead and
      // 100 in diagonal. The cell is assigned, not added to, because it still holds the error this
      // row has used up; diagonal is the previous pixel's share and must be read before it is
      // replaced.
      behind[c] += 3 * error;
      cell[c] = 5 * error + diagonal[c];
      diagonal[c] = error;
      ahead[c] = 7 * error;
    }
  }
  // What would fall past the row's end is dropped; the far guard cell is
  // cleared for the next row.
  const uint32_t last = leftToRight ? width + 1 : 0;
  for (int c = 0; c < Channels; ++c) errors[last * Channels + c] = 0;
  const uint32_t first = leftToRight ? 0 : width + 1;
  // The first pixel added 3 x error to this guard cell; no pixel reads it, and clearing it keeps
  // the sum from growing row after row.
  for (int c = 0; c < Channels; ++c) errors[first * Channels + c] = 0;
}

} // namespace

// A key of 0 marks an empty slot; Key adds 1 to the packed colour so that black is not taken for
// one.
ColourIndex::ColourIndex() { std::fill(std::begin(keys_), std::end(keys_), 0u); }

// Probes slot by slot from the top nine bits of the hashed key. The loop ends because Add stops at
// 300 colours in 512 slots, so an absent colour meets an empty slot.
int ColourIndex::Find(Rgb c) const {
  const uint32_t key = Key(c);
  for (uint32_t slot = Slot(key);; slot = (slot + 1) % Slots) {
    if (keys_[slot] == key) return values_[slot];
    if (keys_[slot] == 0) return -1;
  }
}

void ColourIndex::Add(Rgb c, uint16_t value) {
  const uint32_t key = Key(c);
  uint32_t slot = Slot(key);
  while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) % Slots;
  if (keys_[slot] == 0) {
    // Only a new colour is turned away when the table is full; one already held still gets its new
    // value below.
    if (held_ == Capacity) return;
    ++held_;
  }
  keys_[slot] = key;
  values_[slot] = value;
}

RowConverter::RowConverter(const RasterInfo& input, const OutputPlan& plan)
    : input_(input), mapping_(plan.mapping), palette_(plan.target.palette) {
  for (size_t i = 0; i < palette_.size(); ++i) {
    // Where the palette repeats a colour, the index keeps its last place. foreign_ runs parallel
    // to palette_.
    paletteIndex_.Add(palette_[i], static_cast<uint16_t>(i));
    foreign_.push_back(IsStandard(palette_[i]) ? 0 : 1);
  }
  if (mapping_ == RowMapping::DitherBlackWhite || mapping_ == RowMapping::DitherInkIndex)
    errors_.assign(static_cast<size_t>(input_.width) + 2, 0);
  if (mapping_ == RowMapping::DitherStandard)
    errors_.assign(3 * (static_cast<size_t>(input_.width) + 2), 0);
}

void RowConverter::DitherBlackWhite(const uint8_t* rgb, uint8_t* line) {
  const uint32_t w = input_.width;
  std::vector<uint8_t>& grey = greyRow_;
  grey.resize(w);
  for (uint32_t x = 0; x < w; ++x) grey[x] = Grey(RgbAt(rgb, x));
  // Even rows run left to right and odd ones right to left; errors_ comes back holding the next
  // row's errors.
  DiffuseRow<1>(w, rowsDone_ % 2 == 0, grey.data(), errors_,
                [&](uint32_t x, const int32_t* wanted, int32_t* got) {
                  const bool white = wanted[0] >= 128;
                  got[0] = white ? 255 : 0;
                  // Ink index lines take a byte per pixel, 1 for black; the others take a bit per
                  // pixel, set for white. Bits are only ever set, so black relies on line coming
                  // in zeroed.
                  if (mapping_ == RowMapping::DitherInkIndex) line[x] = white ? 0 : 1;
                  else if (white) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                  const Rgb c = RgbAt(rgb, x);
                  changed_ += !(c.r == got[0] && c.g == got[0] && c.b == got[0]);
                });
}

void RowConverter::DitherStandard(const uint8_t* rgb, uint8_t* line) {
  DiffuseRow<3>(input_.width, rowsDone_ % 2 == 0, rgb, errors_,
                [&](uint32_t x, const int32_t* wanted, int32_t* got) {
                  // One palette entry is chosen for all three channels together, then each channel
                  // carries its own error from it. wanted is already within 0 to 255, so Clamp
                  // only narrows the type here.
                  const uint8_t k =
                      NearestStandardColour({Clamp(wanted[0]), Clamp(wanted[1]), Clamp(wanted[2])});
                  const Rgb& s = imgcodec::StandardPalette[k];
                  got[0] = s.r;
                  got[1] = s.g;
                  got[2] = s.b;
                  line[x] = k;
                  changed_ += s != RgbAt(rgb, x);
                });
}

void RowConverter::Convert(const uint8_t* row, uint8_t* line) {
  const uint32_t w = input_.width;
  if (mapping_ == RowMapping::Copy) {
    std::copy(row, row + RowBytes(input_), line);
    return;
  }
  if (mapping_ == RowMapping::InkBits) {
    // 1-bit rows hold white as a set bit: ink is its inverse.
    const uint32_t bytes = (w + 7) / 8;
    // Whole bytes are inverted, padding included: at width 10 the last six bits of the second byte
    // flip too.
    for (uint32_t i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>(~row[i]);
    ++rowsDone_;
    return;
  }
  const uint8_t* rgb = RgbRow(input_, row, rgb_);
  switch (mapping_) {
  case RowMapping::Copy:
  case RowMapping::InkBits: break;
  case RowMapping::Threshold:
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = RgbAt(rgb, x);
      const bool white = Grey(c) >= 128;
      if (white) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      changed_ += white ? c != Rgb{255, 255, 255} : c != Rgb{};
    }
    break;
  case RowMapping::DitherBlackWhite:
  case RowMapping::DitherInkIndex: DitherBlackWhite(rgb, line); break;
  case RowMapping::DitherStandard: DitherStandard(rgb, line); break;
  case RowMapping::Palette:
    if (palette_.empty()) break; // an image without colours has no pixels either
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = RgbAt(rgb, x);
      // lastIndex_ survives from row to row, so a run may cross a row's end. A colour the index
      // does not hold leaves it unchanged, and the pixel repeats the previous pixel's index.
      if (palette_[lastIndex_] != c) {
        const int found = paletteIndex_.Find(c);
        if (found >= 0) lastIndex_ = static_cast<size_t>(found);
      }
      line[x] = static_cast<uint8_t>(lastIndex_);
      changed_ += foreign_[lastIndex_];
    }
    break;
  case RowMapping::NearestStandard:
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = RgbAt(rgb, x);
      const uint8_t k = NearestStandardColour(c);
      changed_ += imgcodec::StandardPalette[k] != c;
      line[x] = k;
    }
    break;
  case RowMapping::Grey:
    for (uint32_t x = 0; x < w; ++x) line[x] = Grey(RgbAt(rgb, x));
    break;
  case RowMapping::InkIndex:
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = RgbAt(rgb, x);
      const bool ink = Grey(c) < 128;
      line[x] = ink ? 1 : 0;
      changed_ += ink ? c != Rgb{} : c != Rgb{255, 255, 255};
    }
    break;
  case RowMapping::Rgb24: std::copy(rgb, rgb + 3 * static_cast<size_t>(w), line); break;
  case RowMapping::HiColor:
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = RgbAt(rgb, x);
      // Keeps the top five bits of each channel and stores the low byte first: {255, 128, 8} gives
      // 31 << 10 | 16 << 5 | 1 = 0x7E01, written as 0x01, 0x7E.
      unsigned v = (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3);
      line[2 * x] = static_cast<uint8_t>(v);
      line[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
    break;
  }
  // The parity of this count sets the direction of the next dithered row.
  ++rowsDone_;
}

// The cap of 299 leaves room in known_ for the one colour beyond the limit that Add may still
// store.
ColourCensus::ColourCensus(const RasterInfo& info, size_t limit)
    : info_(info), limit_(std::min(limit, ColourIndex::Capacity - 1)) {}

bool ColourCensus::Add(const uint8_t* row) {
  if (colours_.size() > limit_) return false;
  const uint8_t* rgb = RgbRow(info_, row, rgb_);
  for (uint32_t x = 0; x < info_.width; ++x) {
    const Rgb c = RgbAt(rgb, x);
    // Skips runs of one colour without a look-up. haveLast_ is needed because last_ starts as a
    // real colour, which the first pixel may have.
    if (haveLast_ && c == last_) continue;
    last_ = c;
    haveLast_ = true;
    if (known_.Find(c) < 0) {
      known_.Add(c, static_cast<uint16_t>(colours_.size()));
      colours_.push_back(c);
      // Stops in mid-row with limit + 1 colours held; later calls then return false at once.
      if (colours_.size() > limit_) return false;
    }
  }
  return true;
}
