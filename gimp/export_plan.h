// What an export writes, decided apart from GIMP: from the colours the
// picture holds and the choices of the export dialog (or the procedure's
// parameters), the IMG form and how each of the picture's colours maps onto
// it. Nothing here touches GIMP or a file, so every choice is a case of a
// table (tests/gimp/export_plan_test.cpp).
#pragma once

#include "imgcodec/variant_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gemgimp {

// The form choices, as the procedure's "form" parameter numbers them.
enum class FormChoice : int32_t {
  Automatic = 0,  // the most widely read form that holds the colours exactly
  BlackWhite = 1, // standard 1 plane: colours below half brightness become ink
  Standard16 = 2, // standard 4 planes: each colour its nearest standard colour
  Ximg = 3,       // XIMG with the picture's own palette (true colour above 256 colours)
  Ximg24 = 4,     // XIMG true colour
};
constexpr int32_t FormChoices = 5;

// The header lengths the "header-length" parameter takes for the standard
// forms: 8 (read by every program) or 9 (the Windows plug-in's own, which
// FFmpeg refuses). 0 stands for the default, 8.
constexpr int32_t DefaultHeaderWords = 8;

struct ExportChoices {
  FormChoice form = FormChoice::Automatic;
  int32_t headerWords = 0; // 0, 8 or 9
};

// Whether the values are ones the procedure takes; "" when they are, else
// why not, in words.
std::string CheckChoices(int32_t form, int32_t headerWords);

// How a colour of the picture becomes a pixel of the file.
enum class Mapping : uint8_t {
  Exact,   // the form's palette holds it (index: its entry)
  Ink,     // black and white: IsInk
  Nearest, // the standard 16 colours: NearestStandard
  Direct,  // true colour: as it is
};

struct ExportPlan {
  imgvariant::WriteForm form;
  Mapping mapping = Mapping::Exact;
  // Palette forms, when the colours were all counted (at most 256): the
  // form's index of each of them (the `colours` given to PlanExport, in
  // their order), as the mapping gives it.
  std::vector<uint8_t> indexOf;
  std::vector<std::string> notes; // what the user should hear about the choice
};

// The plan for a picture whose distinct colours are `colours` (in any
// order, no duplicates; at most 257: one more than 256 says "more"). For
// Ximg24 the colours may be left out.
ExportPlan PlanExport(const std::vector<imgvariant::Colour>& colours, const ExportChoices& choices);

// The reductions, pixel by pixel, for pictures of more colours than are
// counted: whether a colour is ink (below half brightness, ITU-R 601), and
// the standard colour nearest to it (the sum of the three differences, ties
// to the lower index, as the Windows plug-in maps a palette).
bool IsInk(const imgvariant::Colour& c);
uint8_t NearestStandard(const imgvariant::Colour& c);

// A pixel size in micrometres from a resolution in dots per inch, inside
// what the header holds (1 to 65,535); 0 dpi (unknown) gives 0, which the
// writer takes as its default.
uint16_t PixelSizeFromDpi(double dpi);
// Dots per inch from a pixel size in micrometres; 0 for 0 (unknown).
double DpiFromPixelSize(uint16_t micrometres);

} // namespace gemgimp
