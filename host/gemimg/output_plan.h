// Choosing what to write: from what the input is and the options, the form
// the output takes, how each row maps onto it, and what to tell the user.
// Nothing here touches a file, so that every choice is one case of a table
// (tests/native/output_plan_test.cpp); new output forms are new cases here.
#pragma once

#include "gemimg/img_session.h"
#include "gemimg/raster.h"
#include "imgcodec/variant_writer.h"

#include <cstddef>
#include <string>
#include <vector>

// --type: the plug-in's data types (bw, 16, 8bit, rgb, hicolor) and the
// codec writer's XIMG forms (ximg: as few planes as the colours need;
// ximg1-ximg8: that many planes; ximg24: true colour).
enum class ImgType {
  Auto,
  BlackWhite,
  Colour16,
  EightBit,
  Rgb24,
  HiColor,
  Ximg,
  Ximg1,
  Ximg2,
  Ximg4,
  Ximg8,
  Ximg24
};
bool ParseImgType(const std::string& text, ImgType* type);
// Whether --header can apply: the types whose files may be standard.
bool StandardType(ImgType type);

struct ConvertOptions {
  FileFormat to = FileFormat::Unknown; // Unknown: from the output's extension
  ImgType type = ImgType::Auto;
  bool reduce = false;           // to the 16 standard colours (--type 16 implied)
  bool dither = false;           // reductions by error diffusion instead of each pixel on its own
  Rgb background{255, 255, 255}; // what transparent pixels are composited over
  bool backgroundGiven = false;
  bool square = false; // from IMG: pixels made square by repeating rows or columns
  int dpi = 0;         // 0: the input's own, else 72
  bool force = false;
  int compression = -1; // PNG: -1 gemimg's fast encoder, else zlib's level 0-9
  // Standard files: 9 the plug-in's own bytes, else (8, or 0 when --header
  // is not given) 8 words through the codec's writer, which every reader opens.
  int headerWords = 0;
  bool salvage = false; // from IMG: write the rows read when the read stops
};

// The format an output gets: options.to, else its extension; standard
// output without --to gets PNM (PBM or PPM), as netpbm's tools write.
FileFormat OutputFormat(const std::string& out, const ConvertOptions& options);

// The usage error for an option that does nothing towards options.to (which
// must be set), or for options that contradict each other; "" when there is
// none. Which options were given is seen from their values.
std::string PointlessOption(const ConvertOptions& options);

// Whether a file of format `input` (as sniffed; Unknown is read as IMG) can
// become options.to at all. Throws InputError or OutputError, whichever
// file is the wrong one.
void CheckConversion(FileFormat input, const ConvertOptions& options);

// Whether converting a PNG or netpbm file (format, as sniffed from its first
// bytes, head) into options.to may read it twice: a plan that counts the
// colours first. A stream is then copied to a file before it is read.
bool MayReadTwice(FileFormat format, const std::vector<uint8_t>& head,
                  const ConvertOptions& options);

// What is known of the input when the plan is made.
struct InputDescription {
  FileFormat format = FileFormat::Img; // Img for an IMG input
  RasterInfo raster;                   // the rows its reader hands over
  // Its distinct colours in order of first appearance, once counted (at most
  // the countColours of the plan that asked for them, plus one).
  bool coloursCounted = false;
  std::vector<Rgb> colours;
};

enum class OutputForm {
  // From IMG, the plug-in's rows into a file of another format.
  Png,
  Pbm,
  Ppm,
  // Towards IMG, through the plug-in's writer, in its data types.
  ImgBlackWhite,
  ImgColour16,
  ImgEightBit,
  ImgRgb,
  ImgHiColor,
  // Towards IMG, through the codec's writer (imgcodec/variant_writer.h).
  ImgBlackWhite8Words, // standard black and white with an 8-word header
  ImgColour16_8Words,  // standard 16 colours with an 8-word header
  ImgXimg,             // XIMG with the picture's palette, codecForm.planes 1, 2, 4 or 8
  ImgXimg24,           // XIMG true colour
};

// Whether the codec's writer writes a form (else the plug-in, or another
// format's writer).
bool WrittenByCodec(OutputForm form);

// How one row of the input becomes one line of the output.
enum class RowMapping {
  Copy,             // as it is: the output takes the input's layout
  Threshold,        // to Bits1: a grey level of 128 or more is white
  DitherBlackWhite, // to Bits1: the threshold, its error diffused onto the neighbours
  Palette,          // to Index8: each colour to its index in target.palette
  NearestStandard,  // to Index8: each colour to its nearest standard colour
  DitherStandard,   // to Index8: the nearest standard colour, its error diffused
  Grey,             // to one grey level a byte
  Rgb24,            // to red, green, blue
  HiColor,          // to a 5-5-5 pixel, two bytes little-endian
  InkIndex,         // to Index8: 1 (black ink) for a grey level below 128, else 0
  InkBits,          // 1-bit input to one plane's bytes: a set bit black ink
  DitherInkIndex,   // to Index8: InkIndex with the threshold's error diffused
};

struct OutputPlan {
  // Not 0: the plan needs the input's colours. Count up to this many
  // distinct colours (one more shows there are more) and plan again.
  size_t countColours = 0;
  OutputForm form = OutputForm::Png;
  FileFormat container = FileFormat::Unknown; // Img, Png, Pbm or Ppm
  RowMapping mapping = RowMapping::Copy;
  RasterInfo raster; // outputs other than IMG: what their writer is made for
  ImgTarget target;  // IMG outputs: the record for the plug-in's writer (size,
                     // resolution and palette also for the host's)
  // Codec-written IMG outputs: the form and the pixel size (micrometres).
  imgcodec::WriteForm codecForm;
  uint16_t pixelWidth = 0;
  uint16_t pixelHeight = 0;
  std::vector<std::string> notes; // about the input and the form chosen, for the user
  // What the mapping does to colours, for the note made once the pixels it
  // changed are counted (see ReductionNote); "" when it keeps every colour.
  std::string reduction;
};

// The note on a reduction that changed `changed` of `pixels` pixels; "" when
// it changed none.
std::string ReductionNote(const OutputPlan& plan, uint64_t changed, uint64_t pixels);
// The pixel sizes GEM IMG holds, in micrometres, and the range of --dpi: a
// pixel size of the input outside the first is brought into the second.
constexpr int64_t MinPixelMicrometres = 1, MaxPixelMicrometres = 65535;
constexpr int MinDpi = 1, MaxDpi = 25400;

// The plan for converting input into options.to (which must be set: see
// OutputFormat). Throws InputError or OutputError when it cannot be done.
OutputPlan PlanOutput(const InputDescription& input, const ConvertOptions& options);
