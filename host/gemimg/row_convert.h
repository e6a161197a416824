// Converting rows: one row of the input into one line of the output, as a
// plan's RowMapping says, and counting the distinct colours of an image.
#pragma once

#include "gemimg/output_plan.h"
#include "gemimg/raster.h"

#include <cstdint>
#include <vector>

// Colours to their indices, for the few colours of a palette: open
// addressing in a small table instead of a search of the list for every
// pixel. Adding a colour again gives it the new index.
class ColourIndex {
public:
  static constexpr size_t Capacity = 300; // colours; the table stays under 2/3 full

  ColourIndex();
  int Find(Rgb c) const; // -1 when absent
  // Ignored once Capacity colours are held.
  void Add(Rgb c, uint16_t value);

private:
  static constexpr uint32_t Slots = 512;
  static uint32_t Key(Rgb c) { return (static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b) + 1; }
  static uint32_t Slot(uint32_t key) { return (key * 2654435761u) >> 23; }
  uint32_t keys_[Slots];
  uint16_t values_[Slots] = {};
  size_t held_ = 0;
};

class RowConverter {
public:
  // input: the rows' layout; plan: the mapping and, for Palette, the
  // target's palette.
  RowConverter(const RasterInfo& input, const OutputPlan& plan);
  // line: zeroed, the output's line length (HostLineLength for IMG).
  // Rows come in order, top to bottom: the dithering mappings carry each
  // row's error to the next.
  void Convert(const uint8_t* row, uint8_t* line);
  // The pixels whose colour the mapping changed so far (for Palette, the
  // pixels of colours the plug-in will map onto standard ones).
  uint64_t ChangedPixels() const { return changed_; }

private:
  void DitherBlackWhite(const uint8_t* rgb, uint8_t* line);
  void DitherStandard(const uint8_t* rgb, uint8_t* line);

  RasterInfo input_;
  RowMapping mapping_;
  std::vector<Rgb> palette_;
  std::vector<uint8_t> foreign_; // Palette: 1 for the colours that are not standard
  ColourIndex paletteIndex_;
  size_t lastIndex_ = 0; // Palette: runs of one colour need no look-up
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> greyRow_;
  uint64_t changed_ = 0;
  // Floyd-Steinberg error diffusion, serpentine (rows alternate direction,
  // which keeps the error from drifting one way into streaks). One row of
  // errors, in sixteenths, a channel each, with a cell either side; the
  // cells behind the current pixel hold the next row's errors already.
  std::vector<int32_t> errors_;
  uint32_t rowsDone_ = 0;
};

// The distinct colours of an image, in order of first appearance, up to
// limit + 1 (enough to know there are more than limit); limit is at most
// ColourIndex::Capacity - 1.
class ColourCensus {
public:
  ColourCensus(const RasterInfo& info, size_t limit);
  // False once more than limit colours are known: the rest need not be read.
  bool Add(const uint8_t* row);
  const std::vector<Rgb>& Colours() const { return colours_; }

private:
  RasterInfo info_;
  size_t limit_;
  std::vector<Rgb> colours_;
  ColourIndex known_;
  std::vector<uint8_t> rgb_;
  Rgb last_{};
  bool haveLast_ = false;
};
