// The choice of what an export writes.
#include "export_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gemgimp {

namespace {

using imgvariant::Colour;
using imgvariant::WriteForm;
using imgvariant::WriteLayout;

// PlanExport takes a list longer than this as "more than can be counted": 256 colours are all
// mapped, 257 are not.
constexpr size_t PaletteColours = 256; // the most an XIMG palette holds

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// For the Exact mapping, where the colour must be in the palette. With at most 256 entries the
// index runs from 0 to 255 and fits the byte.
uint8_t IndexIn(const std::vector<Colour>& palette, const Colour& c) {
  const auto at = std::find(palette.begin(), palette.end(), c);
  return static_cast<uint8_t>(at - palette.begin()); // PlanExport puts every colour in
}

} // namespace

// Takes plain integers so that they can be checked before a cast to FormChoice. The form is tested
// first, so two wrong values give the form's message only.
std::string CheckChoices(int32_t form, int32_t headerWords) {
  if (form < 0 || form >= FormChoices) {
    return "the form is " + std::to_string(form) +
           ": 0 (automatic), 1 (black and white), 2 (standard 16 colours), 3 (XIMG) or 4 (XIMG 24 "
           "planes)";
  }
  if (headerWords != 0 && headerWords != 8 && headerWords != 9) {
    return "the header length is " + std::to_string(headerWords) +
           " words: 8 or 9 (0 for the default, 8)";
  }
  return "";
}

// The weights add up to 1000 and the 500 rounds to nearest: grey 127 gives 127 and is ink, grey
// 128 gives 128 and is not. Pure red (76) is ink, pure green (150) is not.
bool IsInk(const Colour& c) { return (299u * c.r + 587u * c.g + 114u * c.b + 500u) / 1000u < 128u; }

uint8_t NearestStandard(const Colour& c) {
  const std::vector<Colour> standard = imgvariant::StandardForm(4).palette;
  uint8_t best = 0;
  // Above any real distance, which is at most 3 * 255 = 765, so entry 0 always replaces it.
  int bestDistance = 1 << 30;
  for (size_t k = 0; k < standard.size(); ++k) {
    const Colour& s = standard[k];
    const int distance = std::abs(c.r - s.r) + std::abs(c.g - s.g) + std::abs(c.b - s.b);
    // Strictly less, so that the first of several equally near entries stays.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<uint8_t>(k);
    }
  }
  return best;
}

ExportPlan PlanExport(const std::vector<Colour>& colours, const ExportChoices& choices) {
  ExportPlan plan;
  const bool counted = colours.size() <= PaletteColours;
  switch (choices.form) {
  case FormChoice::Automatic: plan.form = imgvariant::DefaultForm(colours); break;
  case FormChoice::BlackWhite: plan.form = imgvariant::StandardForm(1); break;
  case FormChoice::Standard16: plan.form = imgvariant::StandardForm(4); break;
  case FormChoice::Ximg: plan.form = imgvariant::ChooseForm(colours); break;
  case FormChoice::Ximg24:
    plan.form.layout = WriteLayout::Ximg24;
    plan.form.planes = 24;
    break;
  }

  // Tests the layout and not the choice, because a form picked from the colours can turn out to be
  // true colour as well. Automatic and Ximg with a palette match no branch here and keep the
  // default, Exact.
  if (plan.form.layout == WriteLayout::Ximg24) {
    plan.mapping = Mapping::Direct;
    if (choices.form == FormChoice::Ximg) {
      plan.notes.push_back("written as XIMG true colour (24 planes): it has more than 256 colours");
    }
  } else if (choices.form == FormChoice::BlackWhite) {
    plan.mapping = Mapping::Ink;
  } else if (choices.form == FormChoice::Standard16) {
    plan.mapping = Mapping::Nearest;
  }

  // What a reduction changes, when the colours are known.
  if (plan.mapping == Mapping::Ink || plan.mapping == Mapping::Nearest) {
    const std::vector<Colour>& palette = plan.form.palette;
    size_t foreign = 0;
    for (const Colour& c : colours)
      foreign += std::find(palette.begin(), palette.end(), c) == palette.end();
    // The number of foreign colours is told only when all were counted: 3 of 20 gives "3 colours
    // not among the standard 16". A list of 257 is cut short, so its note gives no number.
    if (!counted || foreign) {
      plan.notes.push_back(plan.mapping == Mapping::Ink
                               ? "reduced to black and white at half brightness"
                               : std::string(counted ? Count(foreign, "colour", "colours") +
                                                           " not among the standard 16"
                                                     : "colours not among the standard 16") +
                                     ": each written as the nearest standard colour");
    }
  }

  if (plan.form.layout == WriteLayout::Standard) {
    // 0 becomes 8 here, so only an explicit 9 sets ninthWord. In other layouts a 9 changes nothing
    // but adds a note, and 8 passes silently.
    const int32_t words = choices.headerWords ? choices.headerWords : DefaultHeaderWords;
    plan.form.ninthWord = words == 9;
  } else if (choices.headerWords == 9) {
    plan.notes.push_back(
        "the header length of 9 words is for the standard forms only: XIMG has its own");
  }

  // Keeps the order of colours: white then black under Ink gives 0, 1. For more than 256 colours
  // indexOf stays empty and the pixels must be mapped one by one.
  if (plan.form.layout != WriteLayout::Ximg24 && counted) {
    for (const Colour& c : colours) {
      switch (plan.mapping) {
      case Mapping::Ink: plan.indexOf.push_back(IsInk(c) ? 1 : 0); break;
      case Mapping::Nearest: plan.indexOf.push_back(NearestStandard(c)); break;
      default: plan.indexOf.push_back(IndexIn(plan.form.palette, c)); break;
      }
    }
  }
  return plan;
}

uint16_t PixelSizeFromDpi(double dpi) {
  // Written as a negation so that NaN, like zero and negative values, gives 0.
  if (!(dpi > 0)) return 0;
  // 72 dpi is 352.8 and gives 353. The limits are applied before the cast: 100,000 dpi rounds to 0
  // and becomes 1, while 0.1 dpi gives 254,000 and becomes 65,535.
  const double micrometres = std::round(25400.0 / dpi);
  return static_cast<uint16_t>(micrometres < 1 ? 1 : micrometres > 65535 ? 65535 : micrometres);
}

// The rounding to whole micrometres shows on the way back: 72 dpi is stored as 353 and returns as
// about 71.95.
double DpiFromPixelSize(uint16_t micrometres) { return micrometres ? 25400.0 / micrometres : 0.0; }

} // namespace gemgimp
