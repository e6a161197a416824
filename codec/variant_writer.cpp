// The codec's IMG writer: header, plane split, replication, records.
#include "imgcodec/variant_writer.h"

#include "imgcodec/img_records.h"

#include "bit_matrix.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace imgcodec {
namespace {

constexpr uint32_t MaxDimension = MaxSide;
constexpr uint32_t StandardHeaderWords = HeaderWordsPlain;
constexpr uint32_t XimgHeaderWords = WordXimgPalette; // the 8 standard words, "XIMG", colour model
constexpr uint16_t XimgMagicHigh = WordFromBytes(MagicXimg[0], MagicXimg[1]);
constexpr uint16_t XimgMagicLow = WordFromBytes(MagicXimg[2], MagicXimg[3]);
constexpr uint16_t ColourModelRgb = 0;
constexpr uint16_t PluginNinthWord = 1; // what the plug-in writes for 1 and 4 planes
constexpr uint16_t TrueColourPlanes = 24;
constexpr uint32_t TrueColourPadPixels = 16;
constexpr Colour White{255, 255, 255};
constexpr Colour Black{0, 0, 0};
// With at most 256 palette entries the table is never more than a quarter full, so a probe for a
// missing colour is sure to meet an empty slot and stop.
constexpr uint32_t LookUpSlots = 1024; // four times the largest palette
// The shift keeps the top 10 bits of a 32-bit product, giving slots 0 to 1023; it must change
// together with LookUpSlots.
constexpr uint32_t LookUpShift = 22;   // 32 - log2(LookUpSlots)

std::string ColourText(const uint8_t* pixel) {
  return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " +
         std::to_string(pixel[2]) + ")";
}

std::string At(uint32_t row, uint32_t x) {
  return "row " + std::to_string(row) + ", pixel " + std::to_string(x) + ": ";
}

// Brightness for the palette order (ITU-R 601 weights, in thousandths).
uint32_t Lightness(const Colour& c) { return 299u * c.r + 587u * c.g + 114u * c.b; }

uint32_t Packed(const Colour& c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }

bool PaletteForm(WriteLayout layout) { return layout != WriteLayout::Ximg24; }

} // namespace

// Index 0 is white and index 1 black in the one-plane palette, so a set bit is ink. The
// constructor compares a standard form's palette with this one.
WriteForm StandardForm(uint16_t planes) {
  WriteForm form;
  form.layout = WriteLayout::Standard;
  form.planes = planes;
  if (planes == 4) {
    form.palette.assign(StandardPalette, StandardPalette + StandardPaletteSize);
  } else {
    form.palette = {White, Black};
  }
  return form;
}

// Sorting by packed value puts equal colours side by side, which std::unique needs to drop the
// duplicates; the colour count then decides the layout. The list is taken by value because it is
// reordered here.
WriteForm ChooseForm(std::vector<Colour> colours) {
  std::sort(colours.begin(), colours.end(),
            [](const Colour& a, const Colour& b) { return Packed(a) < Packed(b); });
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  WriteForm form;
  if (colours.size() > 256) {
    form.layout = WriteLayout::Ximg24;
    form.planes = TrueColourPlanes;
    return form;
  }
  form.layout = WriteLayout::Ximg;
  // An empty list passes this test too and gets one plane with white and black.
  const bool blackAndWhite = std::all_of(colours.begin(), colours.end(),
                                         [](const Colour& c) { return c == White || c == Black; });
  if (blackAndWhite) {
    form.planes = 1;
    form.palette = {White, Black};
    return form;
  }
  // Planes double through 1, 2, 4 and 8 until the palette fits: 5 colours fail at 2 and at 4
  // entries, then stop at 4 planes with 16 entries. At most 256 colours get here, so 8 planes is
  // the limit.
  form.planes = 1;
  while ((1u << form.planes) < colours.size()) form.planes *= 2;
  // Brightest first. Being stable, the sort leaves equally bright colours in packed order, so the
  // palette does not depend on the order of the caller's list.
  std::stable_sort(colours.begin(), colours.end(),
                   [](const Colour& a, const Colour& b) { return Lightness(a) > Lightness(b); });
  form.palette = colours;
  // The constructor demands exactly 2^planes entries, so the unused ones are filled with black: 5
  // colours leave 11 of 16 to fill.
  form.palette.resize(size_t{1} << form.planes, Black);
  return form;
}

// Tries the forms from the most compact header up: two colours, the standard palette, then an XIMG
// form. An empty list gives the one-plane standard form.
WriteForm DefaultForm(const std::vector<Colour>& colours) {
  const auto among = [&colours](const Colour* first, const Colour* last) {
    return std::all_of(colours.begin(), colours.end(), [first, last](const Colour& c) {
      return std::find(first, last, c) != last;
    });
  };
  const Colour blackWhite[] = {White, Black};
  if (among(blackWhite, blackWhite + 2)) return StandardForm(1);
  if (among(StandardPalette, StandardPalette + StandardPaletteSize)) return StandardForm(4);
  return ChooseForm(colours);
}

// Maps 0..255 to 0..1000, rounding up: 1 gives 1254 / 255 = 4, 128 gives 502, and 255 gives 255254
// / 255 = 1000, not 1001.
uint16_t XimgComponent(uint8_t component) {
  return static_cast<uint16_t>((component * 1000u + 254u) / 255u);
}

// Must agree with the number of words the constructor pushes, since this value is stored in the
// header. With 4 planes XIMG has 8 + 3 + 3 * 16 = 59 words.
uint32_t HeaderWords(const WriteForm& form) {
  switch (form.layout) {
  case WriteLayout::Standard: return StandardHeaderWords + (form.ninthWord ? 1 : 0);
  case WriteLayout::Ximg: return XimgHeaderWords + 3u * (1u << form.planes);
  case WriteLayout::Ximg24: return XimgHeaderWords;
  }
  return 0;
}

// The sink keeps the bare pointer and does not close it, so the file must stay open until Finish
// has returned.
ByteSink FileSink(std::FILE* out) {
  return [out](const uint8_t* bytes, size_t count) {
    if (std::fwrite(bytes, 1, count, out) != count) {
      throw VariantWriteError("the IMG file could not be written");
    }
  };
}

// Checks the whole request before anything reaches the sink, so a refused form leaves the output
// untouched. The header goes out last, once the row buffers and the colour table are ready.
VariantWriter::VariantWriter(const WriteRequest& request, ByteSink sink)
    : request_(request), sink_(std::move(sink)) {
  const WriteForm& form = request_.form;
  if (request_.width > MaxDimension || request_.height > MaxDimension) {
    throw VariantWriteError("an IMG file holds at most 65535 x 65535 pixels, not " +
                            std::to_string(request_.width) + " x " +
                            std::to_string(request_.height));
  }
  if (form.ninthWord && form.layout != WriteLayout::Standard) {
    throw VariantWriteError("only a standard IMG file takes the plug-in's ninth header word");
  }
  // Bytes per plane row, rounded up: a width of 10 gives 2, a width of 0 gives 0.
  const uint32_t groups = (request_.width + 7) / 8;
  switch (form.layout) {
  case WriteLayout::Standard:
    if (form.planes != 1 && form.planes != 4) {
      throw VariantWriteError("a standard IMG file has 1 or 4 planes, not " +
                              std::to_string(form.planes));
    }
    if (form.palette != StandardForm(form.planes).palette) {
      throw VariantWriteError("a standard IMG file holds only the standard colours");
    }
    planeBytes_ = groups;
    planeCount_ = form.planes;
    break;
  case WriteLayout::Ximg:
    if (form.planes != 1 && form.planes != 2 && form.planes != 4 && form.planes != 8) {
      throw VariantWriteError("XIMG with a palette has 1, 2, 4 or 8 planes, not " +
                              std::to_string(form.planes));
    }
    if (form.palette.size() != (size_t{1} << form.planes)) {
      throw VariantWriteError("XIMG with " + std::to_string(form.planes) + " planes needs " +
                              std::to_string(1u << form.planes) + " colours, not " +
                              std::to_string(form.palette.size()));
    }
    planeBytes_ = groups;
    planeCount_ = form.planes;
    break;
  case WriteLayout::Ximg24:
    if (form.planes != TrueColourPlanes || !form.palette.empty()) {
      throw VariantWriteError("true-colour XIMG has 24 planes and no palette");
    }
    // Pixels are padded to a multiple of 16, three bytes each: a width of 17 becomes 32 pixels, or
    // 96 bytes. The row is then handled as a single plane.
    planeBytes_ =
        (request_.width + TrueColourPadPixels - 1) / TrueColourPadPixels * TrueColourPadPixels * 3;
    planeCount_ = 1;
    break;
  default: throw VariantWriteError("unknown IMG form");
  }

  std::vector<uint16_t> words = {1,
                                 static_cast<uint16_t>(HeaderWords(form)),
                                 form.planes,
                                 1, // pattern length: every pattern run has a one-byte pattern
                                 request_.pixelWidth ? request_.pixelWidth : DefaultPixelSize,
                                 request_.pixelHeight ? request_.pixelHeight : DefaultPixelSize,
                                 static_cast<uint16_t>(request_.width),
                                 static_cast<uint16_t>(request_.height)};
  if (form.layout == WriteLayout::Standard && form.ninthWord) words.push_back(PluginNinthWord);
  if (form.layout != WriteLayout::Standard) {
    words.insert(words.end(), {XimgMagicHigh, XimgMagicLow, ColourModelRgb});
  }
  if (form.layout == WriteLayout::Ximg) {
    for (const Colour& c : form.palette) {
      words.insert(words.end(), {XimgComponent(c.r), XimgComponent(c.g), XimgComponent(c.b)});
    }
  }
  std::vector<uint8_t> header;
  header.reserve(2 * words.size());
  // Header words are stored high byte first on every host.
  for (uint16_t w : words) {
    header.push_back(static_cast<uint8_t>(w >> 8));
    header.push_back(static_cast<uint8_t>(w));
  }

  const size_t scanBytes = size_t{planeBytes_} * planeCount_;
  // The zero fill matters for true colour: rows overwrite just the first 3 * width bytes, so the
  // padding stays 0 in both buffers even after they are swapped.
  current_.assign(scanBytes, 0);
  pending_.assign(scanBytes, 0);
  // Room for one replication record and the largest encoding of each plane; FlushPending relies on
  // this and does no bounds check of its own.
  out_.resize(imgrec::ReplicationRecordBytes +
              planeCount_ * size_t{imgrec::EncodeBound(planeBytes_)});
  if (PaletteForm(form.layout)) {
    indices_.assign(size_t{groups} * 8, 0); // pixels past the width stay index 0
    // Key 0 marks an empty slot.
    slotKey_.assign(LookUpSlots, 0);
    slotIndex_.assign(LookUpSlots, 0);
    for (size_t i = 0; i < form.palette.size(); ++i) {
      const Colour& c = form.palette[i];
      // The added 1 keeps black, which packs to 0, apart from an empty slot. LookUp must form its
      // key and its first slot in the same way.
      const uint32_t key = Packed(c) + 1;
      // The product wraps at 32 bits and its top bits pick the slot: black has key 1 and starts at
      // slot 632. Collisions move on to the next slot.
      uint32_t slot = (key * 0x9E3779B1u) >> LookUpShift;
      while (slotKey_[slot] != 0 && slotKey_[slot] != key) slot = (slot + 1) % LookUpSlots;
      if (slotKey_[slot] == 0) { // an equal earlier entry keeps the colour
        slotKey_[slot] = key;
        slotIndex_[slot] = static_cast<uint8_t>(i);
      }
    }
  }
  sink_(header.data(), header.size());
}

// Turns one RGB pixel into its palette index. The last key and index are remembered, so a run of
// one colour skips the table. An exact match is required; reaching an empty slot proves that the
// colour is absent.
uint8_t VariantWriter::LookUp(const uint8_t* pixel, uint32_t x) {
  const uint32_t key = (uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2]) + 1;
  if (key == lastKey_) return lastIndex_;
  uint32_t slot = (key * 0x9E3779B1u) >> LookUpShift;
  while (slotKey_[slot] != key) {
    if (slotKey_[slot] == 0) {
      throw VariantWriteError(At(rows_, x) + "the colour " + ColourText(pixel) +
                              " is not in the file's palette");
    }
    slot = (slot + 1) % LookUpSlots;
  }
  lastKey_ = key;
  lastIndex_ = slotIndex_[slot];
  return lastIndex_;
}

void VariantWriter::PackIndices(const uint8_t* indices) {
  const uint32_t planes = planeCount_;
  if (planes < 8) {
    // ORing all indices finds a bad one in a single pass without branches, and the slower search
    // for its position runs just on failure. With 2 planes, indices 3 and 4 give 7, and 7 >> 2 is
    // not 0.
    uint8_t any = 0;
    for (uint32_t x = 0; x < request_.width; ++x) any |= indices[x];
    if (any >> planes) {
      for (uint32_t x = 0; x < request_.width; ++x) {
        if (indices[x] >> planes) {
          throw VariantWriteError(At(rows_, x) + "the index " + std::to_string(indices[x]) +
                                  " does not fit " + std::to_string(planes) +
                                  (planes == 1 ? " plane" : " planes"));
        }
      }
    }
  }
  const uint32_t groups = planeBytes_;
  const uint32_t whole = request_.width / 8;
  uint8_t* out = current_.data();
  if (planes == 1) {
    // Black and white, the common case: each index is 0 or 1 (checked above).
    for (uint32_t m = 0; m < groups; ++m)
      out[m] = GatherBit0s(indices + 8 * m, m < whole ? 8 : request_.width - 8 * m);
    return;
  }
  for (uint32_t m = 0; m < groups; ++m) {
    uint8_t bytes[8] = {};
    // The last group may be partial: at a width of 10 it copies 2 bytes, so nothing past the
    // caller's row is read and the missing pixels count as index 0.
    std::memcpy(bytes, indices + 8 * m, m < whole ? 8 : request_.width - 8 * m);
    uint64_t x = 0;
    for (uint8_t b : bytes) x = x << 8 | b;
    // Transposes the 8 x 8 bit matrix whose row i is byte 7 - i of x (the first
    // pixel in the most significant byte), bit 7 of a byte its first column:
    // afterwards byte k of x holds bit k of each of the eight bytes, the first
    // pixel's in bit 7, which is plane k's byte for these eight pixels.
    x = TransposeBits8x8(x);
    // Planes lie one after another, each groups bytes long, which is the layout FlushPending reads
    // back.
    for (uint32_t k = 0; k < planes; ++k) out[k * groups + m] = static_cast<uint8_t>(x >> (8 * k));
  }
}

// Takes one byte per pixel, width bytes in all. A row refused here or in PackIndices is not
// counted, because rows_ advances in TakePacked.
void VariantWriter::WriteIndexRow(const uint8_t* indices) {
  if (!PaletteForm(request_.form.layout)) {
    throw VariantWriteError("true-colour XIMG takes colour rows, not palette indices");
  }
  if (finished_ || rows_ >= request_.height) {
    throw VariantWriteError("more rows than the image's height of " +
                            std::to_string(request_.height));
  }
  PackIndices(indices);
  TakePacked();
}

void VariantWriter::WriteInkBitRow(const uint8_t* bits) {
  if (!PaletteForm(request_.form.layout) || planeCount_ != 1) {
    throw VariantWriteError("only a black-and-white form takes rows of ink bits");
  }
  if (finished_ || rows_ >= request_.height) {
    throw VariantWriteError("more rows than the image's height of " +
                            std::to_string(request_.height));
  }
  // A width of 0 has no last byte to mask, so the whole step is skipped.
  if (planeBytes_) {
    std::memcpy(current_.data(), bits, planeBytes_);
    // Clears the bits past the width: at a width of 10, used is 2 and the mask 0xC0. Left in,
    // stray bits would make rows with equal pixels compare as different in TakePacked.
    if (const uint32_t used = request_.width % 8)
      current_[planeBytes_ - 1] &= static_cast<uint8_t>(0xFF00u >> used);
  }
  TakePacked();
}

void VariantWriter::WriteRgbRow(const uint8_t* rgb) {
  if (finished_ || rows_ >= request_.height) {
    throw VariantWriteError("more rows than the image's height of " +
                            std::to_string(request_.height));
  }
  if (request_.form.layout == WriteLayout::Ximg24) {
    if (request_.width)
      std::memcpy(current_.data(), rgb, size_t{3} * request_.width); // the padding stays 0
  } else {
    // All pixels are looked up before current_ is touched, so an unknown colour throws with the
    // packed row unchanged.
    for (uint32_t x = 0; x < request_.width; ++x) indices_[x] = LookUp(rgb + 3 * size_t{x}, x);
    PackIndices(indices_.data());
  }
  TakePacked();
}

// Holds back the newest distinct row in pending_ and counts its repeats. For rows A, A, B the
// second A raises repeat_ to 2, and B then flushes A with that count and becomes pending. A run
// longer than MaxReplication is split.
void VariantWriter::TakePacked() {
  ++rows_;
  if (repeat_ > 0 && repeat_ < imgrec::MaxReplication && current_ == pending_) {
    ++repeat_;
    return;
  }
  if (repeat_ > 0) FlushPending();
  // Swapping avoids a copy but leaves an older row in current_, so the next row has to overwrite
  // all of its pixel bytes.
  std::swap(current_, pending_);
  repeat_ = 1;
}

void VariantWriter::FlushPending() {
  if (planeBytes_ == 0) return; // a width of 0: no scan-line data
  uint8_t* out = out_.data();
  size_t at = 0;
  // A row that occurs once gets no replication record; the count covers the row itself, so two
  // equal rows store 2.
  if (repeat_ > 1) at += imgrec::PutReplication(out, static_cast<uint8_t>(repeat_));
  auto copy = [](uint8_t* to, const uint8_t* from, uint32_t bytes) {
    std::memcpy(to, from, bytes);
  };
  // Each plane is encoded on its own, in plane order, behind the shared replication record.
  for (uint32_t k = 0; k < planeCount_; ++k) {
    at += imgrec::EncodeRecords(out + at, pending_.data() + size_t{k} * planeBytes_, planeBytes_,
                                copy);
  }
  sink_(out, at);
}

// Must be called after the last row, since TakePacked still holds that row back. A second call
// does nothing, and finished_ is set just after the flush has succeeded.
void VariantWriter::Finish() {
  if (finished_) return;
  if (rows_ != request_.height) {
    throw VariantWriteError("the image has " + std::to_string(request_.height) + " rows, " +
                            std::to_string(rows_) + " were written");
  }
  if (repeat_ > 0) FlushPending();
  repeat_ = 0;
  finished_ = true;
}

} // namespace imgcodec
