// gemimg info: what the plug-in's probe says about IMG files.
#include "gemimg/commands.h"
#include "gemimg/host_file.h"
#include "gemimg/img_session.h"
#include "gemimg/json.h"
#include "gemimg/raster.h"
#include "gemimg/report_log.h"
#include "gemimg/square.h"

#include <cstdint>
#include <cstdio>

namespace {

double Dpi(int32_t resolution) { return resolution / 10000.0; }

// A pixel's width over its height, from the resolutions (0 when unknown).
double Aspect(const ImgFacts& f) {
  return f.xResolution > 0 && f.yResolution > 0 ? static_cast<double>(f.yResolution) / f.xResolution : 0;
}

// "0.454 (taller than wide; --square gives 384 x 335)", "1 (square)".
std::string AspectWords(const ImgFacts& f) {
  const double aspect = Aspect(f);
  if (aspect == 0) return "unknown (the file gives no pixel size)";
  if (f.xResolution == f.yResolution) return "1 (square)";
  RasterInfo rows;
  rows.width = f.width;
  rows.height = f.height;
  rows.dpiX = Dpi(f.xResolution);
  rows.dpiY = Dpi(f.yResolution);
  const SquaredSize squared = SquareOf(rows);
  char text[160];
  std::snprintf(text, sizeof text, "%.3f (%s; --square gives %u x %u)", aspect,
                aspect < 1 ? "taller than wide" : "wider than tall", squared.width, squared.height);
  return text;
}

void PrintPlain(const std::string& name, const ImgFacts& f) {
  std::printf("file:           %s\n", name.c_str());
  std::printf("width:          %u pixels\n", f.width);
  std::printf("height:         %u pixels\n", f.height);
  std::printf("planes:         %u\n", f.planes);
  std::printf("data type:      %s (%d)\n", DataTypeWords(f.dataType), f.dataType);
  std::printf("pixel size:     %u x %u micrometres (%.2f x %.2f dpi)\n", f.pixelWidth,
              f.pixelHeight, Dpi(f.xResolution), Dpi(f.yResolution));
  std::printf("aspect ratio:   %s\n", AspectWords(f).c_str());
  std::printf("header length:  %u words (%u bytes)\n", f.headerWords, 2 * f.headerWords);
  std::printf("pattern length: %u %s\n", f.patternLength, f.patternLength == 1 ? "byte" : "bytes");
  std::printf("file size:      %lld bytes\n", static_cast<long long>(f.fileSize));
}

std::string Json(const std::string& name, const ImgFacts& f) {
  JsonObject object;
  object.Add("file", name).Add("width", f.width).Add("height", f.height).Add("planes", f.planes);
  object.Add("dataType", f.dataType).Add("dataTypeName", DataTypeWords(f.dataType));
  object.Add("pixelWidth", f.pixelWidth).Add("pixelHeight", f.pixelHeight);
  object.Add("xResolution", f.xResolution).Add("yResolution", f.yResolution);
  object.AddFixed("dpiX", Dpi(f.xResolution), 2).AddFixed("dpiY", Dpi(f.yResolution), 2);
  object.AddFixed("aspectRatio", Aspect(f), 4);
  object.Add("headerWords", f.headerWords).Add("headerBytes", 2 * f.headerWords);
  object.Add("patternLength", f.patternLength).Add("planeLineBytes", f.planeLineBytes);
  object.Add("fileSize", f.fileSize);
  return object.Text();
}

int RunInfo(CommandContext& context) {
  const std::vector<std::string>& files = context.args.operands;
  if (files.empty()) return UsageError("info", "name at least one IMG file");
  const bool json = context.args.Has("json");
  InstallCancelHandler();
  int status = ExitOk;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    std::string shown = name == "-" ? "standard input" : name;
    try {
      InputFile input(name);
      input.Stage([&](int fd, int64_t size) { ImgSource probe(*context.plugin, fd, name, size); });
      ImgSource source(*context.plugin, input.Descriptor(), name, input.Size());
      if (json) {
        std::printf("%s\n", Json(shown, source.Facts()).c_str());
      } else {
        if (i) std::printf("\n");
        PrintPlain(shown, source.Facts());
      }
    } catch (const Interrupted&) {
      std::fflush(stdout);
      std::fprintf(stderr, "gemimg: %s: interrupted\n", shown.c_str());
      return InterruptedExit();
    } catch (const ImageError& e) {
      std::fprintf(stderr, "gemimg: %s: %s\n", shown.c_str(), e.what());
      if (json) std::printf("%s\n", JsonObject().Add("file", shown).Add("error", e.what()).Text().c_str());
      status = ExitFailed;
    }
    std::fflush(stdout);
  }
  return status;
}

const Command registration(
    {"info", "print what the plug-in's probe says about IMG files", "info [--json] FILE.img...",
     "Probes each file through the plug-in and prints what the probe found: width and height, "
     "planes, data type, the size of a pixel in micrometres and dots an inch, the aspect ratio of "
     "a pixel (its width over its height, and the size --square would give), the header and "
     "pattern lengths. A file the probe refuses gets one line on standard error with the "
     "plug-in's reason, and the exit status is 1.",
     "GEM IMG files, their headers only (the probe); - is standard input, or a FIFO or a device.",
     "the facts of each file on standard output, in words or, with --json, as a JSON object a "
     "line; refusals on standard error.",
     {{"json", 0, nullptr,
       "print one JSON object a file, one a line: file, width, height, planes, dataType, "
       "dataTypeName, pixelWidth, pixelHeight (micrometres), xResolution, yResolution (pixels "
       "per 10,000 inches), dpiX, dpiY, aspectRatio (pixel width over height, 0 when unknown), "
       "headerWords, headerBytes, patternLength, planeLineBytes, fileSize; a refused file gets "
       "file and error. Names are bytes: a byte that is not part of valid UTF-8 is written as "
       "\\udc80 to \\udcff (Python's surrogateescape), so the output stays valid JSON and the "
       "name can be had back"}},
     RunInfo});

} // namespace
