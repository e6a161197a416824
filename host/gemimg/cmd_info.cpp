// gemimg info: what an IMG file holds, as its reader (img_input.h) sees it.
#include "gemimg/codec_img_reader.h"
#include "gemimg/commands.h"
#include "gemimg/host_file.h"
#include "gemimg/img_input.h"
#include "gemimg/img_session.h"
#include "gemimg/json.h"
#include "gemimg/raster.h"
#include "gemimg/report_log.h"
#include "gemimg/square.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// A pixel's width over its height, from the rows' resolutions (0 when
// unknown).
double Aspect(const RasterInfo& r) { return r.dpiX > 0 && r.dpiY > 0 ? r.dpiY / r.dpiX : 0; }

// "0.454 (taller than wide; --square gives 384 x 335)", "1 (square)".
std::string AspectWords(const RasterInfo& r) {
  // More dots an inch mean a smaller pixel, hence dpiY over dpiX: 90 across and 45 down give 45 /
  // 90 = 0.5, a pixel half as wide as it is tall.
  const double aspect = Aspect(r);
  // An exact comparison works here because Aspect returns a literal 0 when either resolution is
  // missing.
  if (aspect == 0) return "unknown (the file gives no pixel size)";
  if (r.dpiX == r.dpiY) return "1 (square)";
  const SquaredSize squared = SquareOf(r);
  char text[160];
  std::snprintf(text, sizeof text, "%.3f (%s; --square gives %u x %u)", aspect,
                aspect < 1 ? "taller than wide" : "wider than tall", squared.width, squared.height);
  return text;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// Gives the first match, or an empty string when the label is absent. The labels must be spelled
// as VariantInfoLines spells them: a mismatch raises no error and just yields an empty value.
std::string Value(const Lines& lines, const std::string& label) {
  for (const auto& line : lines) {
    if (line.first == label) return line.second;
  }
  return "";
}

// The switch has no default, so a compiler that checks enum switches can point out a new source
// that lacks a name here. The final return serves values outside the enum.
const char* PaletteSourceName(imgcodec::PaletteSource source) {
  switch (source) {
  case imgcodec::PaletteSource::None: return "none";
  case imgcodec::PaletteSource::File: return "file";
  case imgcodec::PaletteSource::Default: return "default";
  case imgcodec::PaletteSource::GreyLevels: return "grey levels";
  }
  return "";
}

// What every file shows, the same whichever reader reads it: the facts
// record (the plug-in's data type for the standard files), then the
// variant as the header phase describes it.
Lines InfoLines(const std::string& name, ImgInput& source) {
  const ImgFileFacts& f = source.Facts();
  const Lines variant = VariantInfoLines(f.description);
  Lines lines;
  char text[160];
  lines.push_back({"file", name});
  lines.push_back({"width", Value(variant, "width")});
  lines.push_back({"height", Value(variant, "height")});
  lines.push_back({"planes", Value(variant, "planes")});
  // A data type of 0 marks a file that is not one of the standard kinds, and the line is left out.
  if (f.dataType) {
    std::snprintf(text, sizeof text, "%s (%d)", DataTypeWords(f.dataType), f.dataType);
    lines.push_back({"data type", text});
  }
  lines.push_back({"pixel size", Value(variant, "pixel size")});
  lines.push_back({"aspect ratio", AspectWords(source.Raster())});
  lines.push_back({"header length", Value(variant, "header length")});
  lines.push_back({"pattern length", Value(variant, "pattern length")});
  std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(f.fileSize));
  lines.push_back({"file size", text});
  lines.push_back({"read by", ImgReaderWords(f.reader)});
  // These labels are optional: an empty value drops the line, whereas width, height and the others
  // above are listed regardless. The order is the one written here, not that of the description.
  for (const char* label : {"header", "version", "rows", "palette", "padding", "form"}) {
    const std::string value = Value(variant, label);
    if (!value.empty()) lines.push_back({label, value});
  }
  // A file can have several notes, so they are copied in a loop; Value would find just the first.
  for (const auto& line : variant) {
    if (line.first == "note") lines.push_back(line);
  }
  return lines;
}

// The colon is joined to the label before padding, so it sits right against the word. The longest
// label, "pattern length:", takes 15 of the 16 columns and leaves one space before its value.
void PrintPlain(const Lines& lines) {
  for (const auto& [label, value] : lines)
    std::printf("%-16s%s\n", (label + ":").c_str(), value.c_str());
}

// Builds the whole object as one string and prints nothing itself, so an exception on the way
// leaves no half-written line on standard output.
std::string Json(const std::string& name, ImgInput& source) {
  const ImgFileFacts& f = source.Facts();
  const imgcodec::Description& d = f.description;
  JsonObject object;
  const RasterInfo raster = source.Raster();
  object.Add("file", name)
      .Add("width", d.width)
      .Add("height", d.height)
      .Add("planes", uint32_t{d.planes});
  // For other files the data type keys are left out altogether, not written as null.
  if (f.dataType) object.Add("dataType", f.dataType).Add("dataTypeName", DataTypeWords(f.dataType));
  object.Add("pixelWidth", uint32_t{d.pixelWidth}).Add("pixelHeight", uint32_t{d.pixelHeight});
  if (f.dataType && f.xResolution && f.yResolution)
    object.Add("xResolution", f.xResolution).Add("yResolution", f.yResolution);
  // Both sizes must be known: if just one is 0, both dots-an-inch keys become null.
  if (d.pixelWidth && d.pixelHeight) {
    object.AddFixed("dpiX", imgcodec::DpiFromPixelSize(d.pixelWidth), 2)
        .AddFixed("dpiY", imgcodec::DpiFromPixelSize(d.pixelHeight), 2);
  } else {
    object.AddNull("dpiX").AddNull("dpiY");
  }
  // An unknown ratio is written as 0 here, unlike the null used for dpiX and dpiY.
  object.AddFixed("aspectRatio", Aspect(raster), 4);
  object.Add("headerWords", uint32_t{d.headerWords})
      .Add("headerBytes", imgcodec::HeaderBytes(d.headerWords));
  object.Add("patternLength", uint32_t{d.patternLength});
  if (f.dataType) object.Add("planeLineBytes", f.planeLineBytes);
  object.Add("fileSize", static_cast<int64_t>(f.fileSize));
  // Lists the layouts for which row padding means something. For the rest the key is null, which a
  // consumer can tell apart from a padding of 0.
  const bool padded =
      d.layout == imgcodec::Layout::Planar || d.layout == imgcodec::Layout::PlanarDirect ||
      d.layout == imgcodec::Layout::Chunky565 || d.layout == imgcodec::Layout::Chunky24 ||
      d.layout == imgcodec::Layout::Chunky32;
  object.Add("reader", ImgReaderName(f.reader));
  object.Add("header", imgcodec::HeaderKindWords(d.header)).Add("version", uint32_t{d.version});
  object.Add("rows", imgcodec::LayoutWords(d.layout));
  object.Add("pixelSizeKnown", d.pixelWidth != 0 && d.pixelHeight != 0);
  object.Add("palette", imgcodec::PaletteWords(d))
      .Add("paletteSource", PaletteSourceName(d.paletteSource));
  object.Add("paletteColours", static_cast<uint32_t>(d.palette.size()));
  if (padded) object.Add("padding", uint32_t{d.padding});
  else object.AddNull("padding");
  object.Add("notes", d.notes);
  return object.Text();
}

int RunInfo(CommandContext& context) {
  const std::vector<std::string>& files = context.args.operands;
  if (files.empty()) return UsageError("info", "name at least one IMG file");
  const bool json = context.args.Has("json");
  // Installed before the first input is opened, so that a cancel during any of the files can end
  // in the Interrupted handler below.
  InstallCancelHandler();
  int status = ExitOk;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    // Just the displayed name changes; InputFile still receives "-" itself.
    std::string shown = name == "-" ? "standard input" : name;
    // The try block is inside the loop, so a file that is refused does not stop the ones after it.
    try {
      InputFile input(name);
      // Built from input and declared after it, so it is destroyed first, while input still
      // exists.
      ImgInput source(*context.plugin, input);
      if (json) {
        std::printf("%s\n", Json(shown, source).c_str());
      } else {
        // The blank line goes before each file but the first, which leaves none at the end of the
        // output.
        if (i) std::printf("\n");
        PrintPlain(InfoLines(shown, source));
      }
    } catch (const Interrupted&) {
      // Output of earlier files is pushed out before the message, and the return skips the files
      // that remain.
      std::fflush(stdout);
      std::fprintf(stderr, "gemimg: %s: interrupted\n", shown.c_str());
      return InterruptedExit();
    } catch (const ImageError& e) {
      std::fprintf(stderr, "gemimg: %s: %s\n", shown.c_str(), e.what());
      // With --json a refused file still gets its own line, holding file and error, besides the
      // message on standard error.
      if (json)
        std::printf("%s\n", JsonObject().Add("file", shown).Add("error", e.what()).Text().c_str());
      // Later successes do not reset this: one refused file among ten makes the whole run exit
      // with 1.
      status = ExitFailed;
    }
    // Flushing after each file keeps standard output in step with the messages on standard error
    // and lets a program at the other end of a pipe see each result as it is ready.
    std::fflush(stdout);
  }
  return status;
}

// No other code here names this object: its constructor registers the command at static
// initialisation. The "json" row must match the name RunInfo asks for.
const Command registration(
    {"info",
     "print what an IMG file holds: its size, planes and variant",
     "info [--json] FILE.img...",
     "Prints what each IMG file holds: width and height, planes, the size of a pixel in "
     "micrometres and dots an inch (unknown when the file says 0), the aspect ratio of a pixel "
     "(its width over its height, and the size --square would give), the header and pattern "
     "lengths, which reader reads it, and its variant: the header's kind (standard 8 or 9 words, "
     "XIMG, STTT, TIMG, the Atari ST palette words), the version word, how the rows are laid out, "
     "the palette and where it comes from (the file, or the default for its planes), and the row "
     "padding. Standard black-and-white and 16-colour files (their data type is shown too) are "
     "read through the plug-in where it reads them right; every other GEM IMG file, and a "
     "standard one whose plane lines are padded to 16 pixels, by gemimg's own reader. A file "
     "of another format gemimg knows is named, with the command that makes an IMG file of it. "
     "A file that neither reads gets one line on standard error with the reason in words, and the "
     "exit "
     "status is 1 (-v also shows the plug-in's report).",
     "GEM IMG files of every variant, their headers only; - is standard input, or a FIFO or a "
     "device.",
     "the facts of each file on standard output, in words or, with --json, as a JSON object a "
     "line; refusals on standard error.",
     {{"json", 0, nullptr,
       "print one JSON object a file, one a line: file, width, height, planes, dataType and "
       "dataTypeName (standard black-and-white and 16-colour files, whichever reader reads them), "
       "pixelWidth, pixelHeight (micrometres), "
       "xResolution, yResolution (pixels per 10,000 inches; standard files with a pixel size), "
       "dpiX, dpiY "
       "(null when unknown), aspectRatio (pixel width over height, 0 when unknown), headerWords, "
       "headerBytes, patternLength, planeLineBytes (standard files), fileSize, then the "
       "variant: reader (plug-in, or gemimg for gemimg's own reader; earlier versions said host), "
       "header, version, rows, pixelSizeKnown, palette, "
       "paletteSource, paletteColours, padding (null when the rows have none) and notes; a "
       "refused file gets file and error. Names are bytes: a byte that is not part of valid UTF-8 "
       "is written as \\udc80 to \\udcff (Python's surrogateescape), so the output stays valid "
       "JSON and the name can be had back"}},
     RunInfo});

} // namespace
