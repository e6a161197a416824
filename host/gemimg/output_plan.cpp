// The choice of what to write.
#include "gemimg/output_plan.h"

#include "gemimg/square.h"
#include "plugin/file_data.h"

#include <cmath>
#include <cstdio>

namespace {

// Used for an axis when neither --dpi nor the input gives a resolution.
constexpr int DefaultDpi = 72;
constexpr uint32_t MaxSide = 65535;

// The match is exact: a colour one step off in one channel counts as foreign and is reported in
// the 16-colour note.
bool IsStandard(Rgb c) {
  for (const Rgb& s : imgcodec::StandardPalette) {
    if (s == c) return true;
  }
  return false;
}

// A pixel size whose micrometres (as the plug-in's writer rounds them) are
// outside what an IMG header holds is brought into the range of --dpi.
bool FitPixelSize(double* dpi) {
  const int64_t resolution = std::llround(*dpi * 10000); // pixels per 10,000 inches
  // Adding half the divisor rounds to the nearest micrometre. 10,000 inches are 254,000,000
  // micrometres, so 72 dpi gives 720,000 and (360,000 + 254,000,000) / 720,000 = 353.
  const int64_t micrometres =
      resolution > 0 ? (resolution / 2 + MicrometresPer10kInches) / resolution : 0;
  // False means that *dpi fits and is unchanged. Pixels that are too large go to MinDpi: 0.3 dpi
  // would be 84,667 micrometres, so it becomes 1 dpi, which is 25,400.
  if (micrometres >= MinPixelMicrometres && micrometres <= MaxPixelMicrometres) return false;
  *dpi = micrometres < MinPixelMicrometres ? MaxDpi : MinDpi;
  return true;
}

// Two decimals are always printed, so the trimming of zeros stops at the point at the latest: 100
// goes from "100.00" to "100", and 71.5 from "71.50" to "71.5".
std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string words = text;
  while (words.back() == '0') words.pop_back();
  if (words.back() == '.') words.pop_back();
  return words;
}

std::string DpiWords(double x, double y) {
  return x == y ? Number(x) + " dpi" : Number(x) + " x " + Number(y) + " dpi";
}

// From IMG: the writer of the output format, for the plug-in's rows.
OutputPlan PlanFromImg(const InputDescription& input, const ConvertOptions& options) {
  OutputPlan plan;
  plan.raster = input.raster;
  if (options.dpi > 0) plan.raster.dpiX = plan.raster.dpiY = options.dpi;
  const bool mono = input.raster.kind == PixelKind::Bits1;
  // PNG and PPM take any input, PBM only 1-bit rows. The default case is PNM, which follows the
  // input's kind, since CheckConversion has refused the other formats before this runs.
  switch (options.to) {
  case FileFormat::Png: plan.form = OutputForm::Png; break;
  case FileFormat::Pbm:
    if (!mono)
      throw OutputError("a colour image cannot be written as PBM (use .ppm, .pnm or .png)");
    plan.form = OutputForm::Pbm;
    break;
  case FileFormat::Ppm: plan.form = OutputForm::Ppm; break;
  default: plan.form = mono ? OutputForm::Pbm : OutputForm::Ppm; break; // .pnm
  }
  // Derived from the form, so a plan from IMG names PBM or PPM here and never the undecided PNM.
  plan.container = plan.form == OutputForm::Png   ? FileFormat::Png
                   : plan.form == OutputForm::Pbm ? FileFormat::Pbm
                                                  : FileFormat::Ppm;
  if (options.square) {
    const RasterInfo& in = input.raster;
    // Both axes are needed to know the pixel's shape. Without them the plan goes ahead unscaled,
    // with a note instead of an error.
    if (!(in.dpiX > 0 && in.dpiY > 0)) {
      plan.notes.push_back("the file gives no pixel size: --square leaves its pixels as they are");
      return plan;
    }
    const SquaredSize squared = SquareOf(in);
    // Checked before the size goes into plan.raster, so a writer is never made for an oversized
    // picture.
    if (squared.width > MaxSquaredSide || squared.height > MaxSquaredSide) {
      throw InputError("--square would make it " + std::to_string(squared.width) + " x " +
                       std::to_string(squared.height) + " pixels, more than 1,000,000 a side");
    }
    // Set even when the size stays the same; the size and the note below change only when rows or
    // columns are really repeated.
    plan.raster.dpiX = plan.raster.dpiY = squared.dpi;
    if (squared.width != in.width || squared.height != in.height) {
      plan.raster.width = squared.width;
      plan.raster.height = squared.height;
      plan.notes.push_back("pixels made square: " + std::to_string(in.width) + " x " +
                           std::to_string(in.height) + " scaled to " +
                           std::to_string(squared.width) + " x " + std::to_string(squared.height));
    }
  }
  return plan;
}

// Colours the picture holds that the codec's writer needs: up to 256 and one
// more, which says "more than 256".
constexpr size_t XimgColours = 256;

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// 0 means that the type fixes no number of planes. That includes Ximg, which takes as many as it
// needs, and Ximg24, so callers also use the result as a yes or no.
uint16_t PlanesOf(ImgType type) {
  switch (type) {
  case ImgType::Ximg1: return 1;
  case ImgType::Ximg2: return 2;
  case ImgType::Ximg4: return 4;
  case ImgType::Ximg8: return 8;
  default: return 0;
  }
}

// A header pixel size from a resolution as the plug-in's writer computes it,
// kept inside the word for the codec's writer.
uint16_t PixelSize(int32_t resolution) {
  // A resolution of 0 or less skips the conversion and ends as 1, the smallest size the clamp
  // below allows.
  const int32_t size = resolution > 0 ? PixelSizeFromResolution(resolution) : 0;
  return static_cast<uint16_t>(size < 1 ? 1 : size > 65535 ? 65535 : size);
}

// The XIMG palette form for the counted colours: the fewest planes that
// hold them, or `planes` when given (the palette then padded with black).
void PlanXimg(const InputDescription& input, uint16_t planes, OutputPlan* plan) {
  imgcodec::WriteForm form = imgcodec::ChooseForm(input.colours);
  // Planes are only ever added, and only to a palette form. Three colours with --type ximg4 need 2
  // planes; they get 4, and the palette grows to 16 entries so that it matches the plane count.
  if (planes && form.layout == imgcodec::WriteLayout::Ximg && form.planes < planes) {
    form.planes = planes;
    form.palette.resize(size_t{1} << planes, imgcodec::Colour{});
  }
  plan->codecForm = form;
  plan->form =
      form.layout == imgcodec::WriteLayout::Ximg24 ? OutputForm::ImgXimg24 : OutputForm::ImgXimg;
  plan->mapping = RowMapping::Rgb24; // the writer finds each colour's index
  // This appends, so target.palette must be empty on entry. It is, since the XIMG cases of
  // PlanToImg do not fill it themselves.
  plan->target.palette.insert(plan->target.palette.end(), form.palette.begin(), form.palette.end());
}

// Towards IMG: the form, through the plug-in's writer in its data types or
// through the codec's, and the row mapping onto it.
OutputPlan PlanToImg(const InputDescription& input, const ConvertOptions& options) {
  const RasterInfo& info = input.raster;
  // Refused first, before any counting of colours. A side of exactly 65,535 passes.
  if (info.width > MaxSide || info.height > MaxSide) {
    throw InputError("larger than 65,535 pixels a side, which GEM IMG cannot hold");
  }
  if (options.headerWords && !StandardType(options.type)) {
    throw OutputError("--header goes with standard files only (--type bw or 16, or none)");
  }
  // Standard files get 8 header words unless the plug-in's 9 are asked
  // for: FFmpeg refuses the ninth word, every reader here takes 8.
  const bool eightWords = options.headerWords != 9;
  OutputPlan plan;
  plan.container = FileFormat::Img;
  ImgType type = options.type;
  const uint16_t fixedPlanes = PlanesOf(type);
  // Looks at type as the user gave it, so it has to come before the lines below that replace Auto.
  const bool chooses = type == ImgType::Auto || type == ImgType::Ximg; // gemimg picks the form
  // Auto is settled here when no colours are needed for it: --reduce means 16 colours, and a 1-bit
  // input is black and white. Otherwise it stays Auto until the colours are known.
  if (type == ImgType::Auto) {
    if (options.reduce) type = ImgType::Colour16;
    else if (info.kind == PixelKind::Bits1) type = ImgType::BlackWhite;
  }
  // MayReadTwice predicts this condition from the options and the first bytes of the file. If a
  // new case here needs colours, it must say true for that case too, or a stream could be read
  // only once.
  const bool needsColours =
      type == ImgType::Auto || type == ImgType::Ximg || fixedPlanes ||
      (type == ImgType::Colour16 && !options.reduce && info.kind != PixelKind::Bits1);
  // The first of two passes: the plan returned carries nothing but countColours. The caller
  // counts, sets coloursCounted and colours, and plans again with the same options, which then
  // gets past this point.
  if (needsColours && !input.coloursCounted) {
    OutputPlan count;
    // The limit is the most colours the type can hold, for example 16 for ximg4. As counting goes
    // one past it, a 17th colour shows up below as a size above 16.
    count.countColours = type == ImgType::Colour16 ? 16
                         : fixedPlanes             ? size_t{1} << fixedPlanes
                                                   : XimgColours;
    return count;
  }
  // Still Auto here means that the colours have been counted, so the choice can rest on them.
  if (type == ImgType::Auto) {
    // The most widely read form that holds the picture exactly (the
    // codec's choice, which the GIMP plug-in makes too).
    const imgcodec::WriteForm form = imgcodec::DefaultForm(input.colours);
    // A standard form has one plane for black and white; any other standard form becomes the
    // 16-colour type.
    type = form.layout != imgcodec::WriteLayout::Standard ? ImgType::Ximg
           : form.planes == 1                             ? ImgType::BlackWhite
                                                          : ImgType::Colour16;
  }
  ImgTarget& target = plan.target;
  // Auto has been replaced by now and only shares the black and white case. Each case sets the
  // form, the mapping and, for the plug-in's writer, the data type and depth.
  switch (type) {
  case ImgType::Auto:
  case ImgType::BlackWhite:
    plan.form = eightWords ? OutputForm::ImgBlackWhite8Words : OutputForm::ImgBlackWhite;
    // The two writers take different rows: the codec's gets ink, where 1 is black, and the
    // plug-in's gets 1-bit rows in the reader's own layout.
    if (eightWords) {
      // The codec's writer takes indices, 1 ink, or 1-bit rows as ink bits.
      plan.mapping = info.kind == PixelKind::Bits1 ? RowMapping::InkBits
                     : options.dither              ? RowMapping::DitherInkIndex
                                                   : RowMapping::InkIndex;
    } else if (info.kind == PixelKind::Bits1) {
      plan.mapping = RowMapping::Copy;
    } else if (options.dither) {
      plan.mapping = RowMapping::DitherBlackWhite;
    } else {
      plan.mapping = RowMapping::Threshold;
    }
    // Asked for: a picture gemimg chose black and white for has no other colours.
    if (info.kind != PixelKind::Bits1 && options.type == ImgType::BlackWhite) {
      plan.reduction = options.dither ? "reduced to black and white, dithered"
                                      : "reduced to black and white at half brightness";
    }
    target.dataType = DataTypeBlackWhite;
    target.bitsPerPixel = 1;
    break;
  case ImgType::Colour16:
    plan.form = eightWords ? OutputForm::ImgColour16_8Words : OutputForm::ImgColour16;
    target.dataType = DataTypeIndexed16;
    target.bitsPerPixel = 8;
    // Three sources of colours: the standard palette for --reduce, white and black for 1-bit
    // input, and otherwise the counted colours of the picture. Only the last can hold too many.
    if (options.reduce) {
      plan.mapping = options.dither ? RowMapping::DitherStandard : RowMapping::NearestStandard;
      plan.reduction = options.dither
                           ? "reduced to the standard 16 colours, dithered"
                           : "reduced to the standard 16 colours, each pixel to its nearest";
      target.palette.assign(imgcodec::StandardPalette,
                            imgcodec::StandardPalette + imgcodec::StandardPaletteSize);
    } else if (info.kind == PixelKind::Bits1) {
      plan.mapping = RowMapping::Palette;
      target.palette = {imgcodec::StandardPalette[0],
                        imgcodec::StandardPalette[15]}; // white, black
    } else {
      // The size can be 17 at most, because counting stopped there; that is enough to know that
      // the picture does not fit.
      if (input.colours.size() > 16) {
        throw InputError("has more than 16 colours: choose --reduce (to the standard 16 colours), "
                         "--type ximg (its own colours) or --type 8bit, rgb or hicolor");
      }
      plan.mapping = RowMapping::Palette;
      target.palette = input.colours;
      // Counts palette entries, not pixels: two odd colours among five give "2 of 5 colours".
      // ReductionNote adds the number of pixels later.
      size_t foreign = 0;
      for (const Rgb& c : target.palette) foreign += IsStandard(c) ? 0 : 1;
      if (foreign) {
        plan.reduction = std::to_string(foreign) + " of " + std::to_string(target.palette.size()) +
                         " colours are not standard GEM colours; " +
                         (eightWords ? "gemimg writes" : "the plug-in writes") +
                         " each as the nearest one";
      }
    }
    // Replaces the mapping and palette chosen above, because the codec's writer wants standard
    // indices. The branches above still count: they refuse more than 16 colours and word the
    // reduction, so this must stay after them.
    if (eightWords) {
      // Indices of the standard palette, each colour mapped as the plug-in
      // maps a palette (exact for standard colours).
      plan.mapping = options.reduce && options.dither ? RowMapping::DitherStandard
                                                      : RowMapping::NearestStandard;
      target.palette.assign(imgcodec::StandardPalette,
                            imgcodec::StandardPalette + imgcodec::StandardPaletteSize);
    }
    break;
  case ImgType::EightBit:
    // This type and the next two, rgb and hicolor, have no palette and need no colour count, so
    // they are planned in one pass.
    plan.form = OutputForm::ImgEightBit;
    plan.mapping = RowMapping::Grey;
    target.dataType = DataType8Bit;
    target.bitsPerPixel = 8;
    break;
  case ImgType::Rgb24:
    plan.form = OutputForm::ImgRgb;
    plan.mapping = RowMapping::Rgb24;
    target.dataType = DataTypeRgb24;
    target.bitsPerPixel = 24;
    break;
  case ImgType::HiColor:
    plan.form = OutputForm::ImgHiColor;
    plan.mapping = RowMapping::HiColor;
    target.dataType = DataTypeHiColor;
    target.bitsPerPixel = 16;
    break;
  case ImgType::Ximg:
  case ImgType::Ximg1:
  case ImgType::Ximg2:
  case ImgType::Ximg4:
  case ImgType::Ximg8:
    // --type ximg2 holds 4 colours, so a picture with 5 is refused instead of getting more planes.
    // Plain ximg has fixedPlanes 0 and skips the test.
    if (fixedPlanes && input.colours.size() > (size_t{1} << fixedPlanes)) {
      throw InputError("has more than " + std::to_string(1u << fixedPlanes) +
                       " colours, more than XIMG with " + Count(fixedPlanes, "plane", "planes") +
                       " holds: choose --type ximg (as many planes as its colours need) or ximg24");
    }
    PlanXimg(input, fixedPlanes, &plan);
    break;
  case ImgType::Ximg24:
    // Asked for by name, true colour needs no count, so the codec form is filled in directly
    // instead of through PlanXimg.
    plan.form = OutputForm::ImgXimg24;
    plan.mapping = RowMapping::Rgb24;
    plan.codecForm.layout = imgcodec::WriteLayout::Ximg24;
    plan.codecForm.planes = 24;
    break;
  }
  // The two standard forms of the codec's writer differ only in planes: 1 for black and white, 4
  // for 16 colours.
  if (plan.form == OutputForm::ImgBlackWhite8Words || plan.form == OutputForm::ImgColour16_8Words) {
    plan.codecForm = imgcodec::StandardForm(plan.form == OutputForm::ImgBlackWhite8Words ? 1 : 4);
  }
  // The command line refuses these; a plan never makes them.
  if (options.reduce && type != ImgType::Colour16)
    throw InputError("--reduce goes with 16 colours only");
  if (type == ImgType::EightBit || type == ImgType::Rgb24 || type == ImgType::HiColor) {
    const char* name = type == ImgType::EightBit ? "8-bit"
                       : type == ImgType::Rgb24  ? "true-colour"
                                                 : "high-colour";
    plan.notes.push_back(std::string("written in the plug-in's own ") + name +
                         " layout, which other programs do not read as such; the default forms "
                         "(standard or XIMG) are the ones to share");
  }
  // Left out when the user named the form, such as ximg4 or ximg24, since then nothing was chosen
  // for them.
  if (chooses && (plan.form == OutputForm::ImgXimg || plan.form == OutputForm::ImgXimg24)) {
    // The one line that says which form was chosen.
    const size_t colours = input.colours.size();
    // The closing clause is added only when the user gave no type and the colours led from Auto to
    // XIMG, to explain why the file is not a standard one.
    plan.notes.push_back(
        plan.form == OutputForm::ImgXimg24
            ? "written as XIMG true colour (24 planes): it has more than 256 colours"
            : "written as XIMG with " + Count(plan.codecForm.planes, "plane", "planes") +
                  " and its own " + Count(colours, "colour", "colours") +
                  (type == ImgType::Ximg && options.type == ImgType::Auto
                       ? ", which the standard forms would change"
                       : ""));
  }
  target.width = info.width;
  target.height = info.height;
  // Each axis is settled on its own: --dpi first, then the input's value, then 72. An input that
  // gives only one axis keeps that one.
  double dpiX = options.dpi > 0 ? options.dpi : info.dpiX > 0 ? info.dpiX : DefaultDpi;
  double dpiY = options.dpi > 0 ? options.dpi : info.dpiY > 0 ? info.dpiY : DefaultDpi;
  // FitPixelSize overwrites its argument, so the values the note quotes are saved first.
  const double givenX = dpiX, givenY = dpiY;
  // Both calls are made before the test. Written straight into the condition, the || would skip
  // fitting Y whenever X had been changed.
  const bool fittedX = FitPixelSize(&dpiX);
  const bool fittedY = FitPixelSize(&dpiY);
  if (fittedX || fittedY) {
    plan.notes.push_back("its pixel size of " + DpiWords(givenX, givenY) +
                         " does not fit GEM IMG (1 to 65,535 micrometres): written as " +
                         DpiWords(dpiX, dpiY) + ", as --dpi would be");
  }
  // Pixels per 10,000 inches: 72 dpi gives 720,000. This must follow the fitting, which limits the
  // resolution to roughly 508 million and so keeps it inside 32 bits; lround returns a 32-bit long
  // on Windows.
  target.xResolution = static_cast<int32_t>(std::lround(dpiX * 10000));
  target.yResolution = static_cast<int32_t>(std::lround(dpiY * 10000));
  // For the other IMG forms both sizes stay 0; the plug-in's writer works from the resolutions in
  // target.
  if (WrittenByCodec(plan.form)) {
    plan.pixelWidth = PixelSize(target.xResolution);
    plan.pixelHeight = PixelSize(target.yResolution);
  }
  return plan;
}

} // namespace

// The match is exact and case counts. On false *type keeps its value. Auto has no word of its own:
// it is what remains when --type is not given.
bool ParseImgType(const std::string& text, ImgType* type) {
  if (text == "bw") *type = ImgType::BlackWhite;
  else if (text == "16") *type = ImgType::Colour16;
  else if (text == "8bit") *type = ImgType::EightBit;
  else if (text == "rgb") *type = ImgType::Rgb24;
  else if (text == "hicolor") *type = ImgType::HiColor;
  else if (text == "ximg") *type = ImgType::Ximg;
  else if (text == "ximg1") *type = ImgType::Ximg1;
  else if (text == "ximg2") *type = ImgType::Ximg2;
  else if (text == "ximg4") *type = ImgType::Ximg4;
  else if (text == "ximg8") *type = ImgType::Ximg8;
  else if (text == "ximg24") *type = ImgType::Ximg24;
  else return false;
  return true;
}

// Auto is included because it can turn out standard, which is not known until the input has been
// looked at.
bool StandardType(ImgType type) {
  return type == ImgType::Auto || type == ImgType::BlackWhite || type == ImgType::Colour16;
}

bool WrittenByCodec(OutputForm form) {
  return form == OutputForm::ImgBlackWhite8Words || form == OutputForm::ImgColour16_8Words ||
         form == OutputForm::ImgXimg || form == OutputForm::ImgXimg24;
}

// Standard output has no extension to go by. The PNM chosen for it becomes PBM or PPM in
// PlanFromImg, once the kind of pixels is known.
FileFormat OutputFormat(const std::string& out, const ConvertOptions& options) {
  if (options.to != FileFormat::Unknown) return options.to;
  return out == "-" ? FileFormat::Pnm : FormatFromExtension(out);
}

// Returns at the first match, so the order decides which message a user sees when several options
// are out of place.
std::string PointlessOption(const ConvertOptions& options) {
  const bool toImg = options.to == FileFormat::Img;
  // -1 stands for not given. Level 0 is a real choice, hence >= 0 and not > 0.
  if (options.compression >= 0 && options.to != FileFormat::Png) {
    return "--compression sets the zlib level of a PNG output; it does nothing towards " +
           std::string(FormatName(options.to));
  }
  if (toImg) {
    if (options.square) {
      return "--square makes the pixels of an IMG file square on the way out; towards IMG the "
             "pixel size is written as it is (set it with --dpi)";
    }
    // Stands before the general --reduce test below, which would also catch bw but not name the
    // contradiction.
    if (options.reduce && options.type == ImgType::BlackWhite) {
      return "--reduce reduces to the 16 standard colours, --type bw to black and white: give one";
    }
    if (options.reduce && options.type != ImgType::Auto && options.type != ImgType::Colour16) {
      return "--reduce goes with 16 colours only (--type 16, or no --type)";
    }
    // --type 16 alone does not allow --dither: without --reduce its colours are mapped one by one,
    // and no error is spread.
    if (options.dither && !options.reduce && options.type != ImgType::BlackWhite) {
      return "--dither spreads the error of a reduction of colours: give it with --reduce or "
             "--type bw";
    }
    // The same test as in PlanToImg, which throws for it; here it is reported from the options
    // alone, before any input is known.
    if (options.headerWords && !StandardType(options.type)) {
      return "--header goes with standard files only (--type bw or 16, or none)";
    }
    if (options.salvage) {
      return "--salvage writes what could be read of a damaged IMG input; it does nothing towards "
             "IMG";
    }
    return "";
  }
  const std::string towards = std::string("towards ") + FormatName(options.to);
  if (options.headerWords) {
    return "--header sets the header length of an IMG output; it does nothing " + towards;
  }
  if (options.type != ImgType::Auto)
    return "--type chooses the data type of an IMG output; it does nothing " + towards;
  if (options.reduce)
    return "--reduce reduces the colours of an IMG output; it does nothing " + towards;
  if (options.dither)
    return "--dither goes with the reductions of an IMG output; it does nothing " + towards;
  // The flag is needed because white is the default: a user who asks for white could not be told
  // apart by the colour.
  if (options.backgroundGiven) {
    return "--background is for transparent pixels of PNG input written as IMG; IMG files have no "
           "transparency, so it does nothing " +
           towards;
  }
  if (options.dpi > 0) {
    return "--dpi sets the pixel size written into an IMG output; " + towards +
           " the IMG file's own pixel size is kept (see --square)";
  }
  return "";
}

// No note when nothing changed: a grey picture that was already pure black and white stays silent
// under --type bw. The plural follows the total, as in "3 of 100 pixels changed".
std::string ReductionNote(const OutputPlan& plan, uint64_t changed, uint64_t pixels) {
  if (plan.reduction.empty() || changed == 0) return "";
  return plan.reduction + " (" + std::to_string(changed) + " of " + std::to_string(pixels) +
         (pixels == 1 ? " pixel" : " pixels") + " changed)";
}

// Answers before the picture is read, so it leans towards yes: a 1-bit PNG without --type gives
// true although its plan needs no count. A needless yes costs a copy; a wrong no would leave a
// stream that cannot be read again.
bool MayReadTwice(FileFormat format, const std::vector<uint8_t>& head,
                  const ConvertOptions& options) {
  if (options.to != FileFormat::Img || (format != FileFormat::Png && format != FileFormat::Pnm))
    return false;
  // The XIMG palette forms count the colours of any input.
  if (options.type == ImgType::Ximg || PlanesOf(options.type)) return true;
  // With --reduce or a type such as bw, 8bit, rgb, hicolor or ximg24, the plan is complete without
  // knowing the colours.
  if (options.reduce || (options.type != ImgType::Auto && options.type != ImgType::Colour16))
    return false;
  // A PBM is 1-bit: its colours are known without counting.
  const bool pbm =
      format == FileFormat::Pnm && head.size() >= 2 && (head[1] == '1' || head[1] == '4');
  return !pbm;
}

// One side must be IMG and the other must not. The type of the exception tells the caller which
// file to name, so each message is worded to follow that file.
void CheckConversion(FileFormat input, const ConvertOptions& options) {
  if (input == FileFormat::Pam) throw InputError("PAM is not supported; use pamtopnm");
  const FileFormat output = options.to;
  // PGM is refused here as an output, so the PNM default in PlanFromImg cannot be reached by it.
  if (output == FileFormat::Unknown || output == FileFormat::Pgm) {
    throw OutputError("cannot tell the output format (use --to img, png, pbm, ppm or pnm)");
  }
  // An input that is no format gemimg knows is read as IMG, whose reader
  // says in words why it is not one.
  const bool toImg = input != FileFormat::Img && input != FileFormat::Unknown;
  if (toImg && output != FileFormat::Img) {
    throw OutputError(std::string("a ") + FormatName(input) +
                      " file converts to IMG only (name the output .img, or give --to img)");
  }
  if (!toImg && output == FileFormat::Img) {
    throw InputError("is an IMG file (or not an image): it converts to png, pbm, ppm or pnm");
  }
  // Comes after the checks of direction, so at most one side is PNG by now and the blame falls on
  // the right file.
  if ((output == FileFormat::Png || input == FileFormat::Png) && !PngAvailable()) {
    const std::string words = "this build of gemimg has no PNG support (use .pbm, .ppm or .pnm)";
    if (output == FileFormat::Png) throw OutputError(words);
    throw InputError(words);
  }
}

// The check must come first: both planners rely on it for a valid pair of formats. A result with
// countColours set is not yet a plan to write from; count the colours and call again.
OutputPlan PlanOutput(const InputDescription& input, const ConvertOptions& options) {
  CheckConversion(input.format, options);
  return options.to == FileFormat::Img ? PlanToImg(input, options) : PlanFromImg(input, options);
}
