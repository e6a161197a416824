// gemimg info: what the plug-in's probe says about IMG files.
#include "gemimg/arg_util.h"
#include "gemimg/commands.h"
#include "gemimg/help.h"
#include "gemimg/host_file.h"
#include "gemimg/img_session.h"
#include "gemimg/report_log.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts
// there (a stray byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  uint32_t code = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// A JSON string. Names are bytes: a byte that is not part of valid UTF-8 is
// written as the escape of a lone low surrogate, \udc80 to \udcff for 0x80
// to 0xFF (the convention of Python's "surrogateescape"), so the output stays
// valid JSON and the bytes can be had back.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8Length(text, i);
    char escaped[8];
    if (n == 0) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", 0xDC00 | c);
      out += escaped;
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out + "\"";
}

double Dpi(int32_t resolution) { return resolution / 10000.0; }

void PrintPlain(const std::string& name, const ImgFacts& f) {
  std::printf("file:           %s\n", name.c_str());
  std::printf("width:          %u pixels\n", f.width);
  std::printf("height:         %u pixels\n", f.height);
  std::printf("planes:         %u\n", f.planes);
  std::printf("data type:      %s (%d)\n", DataTypeWords(f.dataType), f.dataType);
  std::printf("pixel size:     %u x %u micrometres (%.2f x %.2f dpi)\n", f.pixelWidth,
              f.pixelHeight, Dpi(f.xResolution), Dpi(f.yResolution));
  std::printf("header length:  %u words (%u bytes)\n", f.headerWords, 2 * f.headerWords);
  std::printf("pattern length: %u %s\n", f.patternLength, f.patternLength == 1 ? "byte" : "bytes");
  std::printf("file size:      %lld bytes\n", static_cast<long long>(f.fileSize));
}

void PrintJson(const std::string& name, const ImgFacts& f) {
  std::printf("{\"file\": %s, \"width\": %u, \"height\": %u, \"planes\": %u, \"dataType\": %d, "
              "\"dataTypeName\": %s, \"pixelWidth\": %u, \"pixelHeight\": %u, "
              "\"xResolution\": %d, \"yResolution\": %d, \"dpiX\": %.2f, \"dpiY\": %.2f, "
              "\"headerWords\": %u, \"headerBytes\": %u, \"patternLength\": %u, "
              "\"planeLineBytes\": %u, \"fileSize\": %lld}",
              JsonString(name).c_str(), f.width, f.height, f.planes, f.dataType,
              JsonString(DataTypeWords(f.dataType)).c_str(), f.pixelWidth, f.pixelHeight,
              f.xResolution, f.yResolution, Dpi(f.xResolution), Dpi(f.yResolution), f.headerWords,
              2 * f.headerWords, f.patternLength, f.planeLineBytes,
              static_cast<long long>(f.fileSize));
}

int RunInfo(CommandContext& context) {
  bool json = false;
  std::vector<std::string> files;
  bool endOfOptions = false;
  for (const std::string& arg : context.args) {
    if (!endOfOptions && arg == "--") endOfOptions = true;
    else if (!endOfOptions && arg == "--json") json = true;
    else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') return UsageError("info", "unknown option '" + arg + "'");
    else files.push_back(arg);
  }
  if (files.empty()) return UsageError("info", "name at least one IMG file");
  InstallCancelHandler();
  int status = ExitOk;
  if (json && files.size() > 1) std::printf("[");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    std::string shown = name == "-" ? "standard input" : name;
    try {
      InputFile input(name);
      input.Stage([&](int fd, int64_t size) { ImgSource probe(*context.plugin, fd, name, size); });
      ImgSource source(*context.plugin, input.Descriptor(), name, input.Size());
      if (json) {
        if (i) std::printf(",\n ");
        PrintJson(shown, source.Facts());
      } else {
        if (i) std::printf("\n");
        PrintPlain(shown, source.Facts());
      }
    } catch (const Interrupted&) {
      if (json) std::printf(files.size() > 1 ? "]\n" : "\n");
      std::fflush(stdout);
      std::fprintf(stderr, "gemimg: %s: interrupted\n", shown.c_str());
      return InterruptedExit();
    } catch (const ImageError& e) {
      std::fprintf(stderr, "gemimg: %s: %s\n", shown.c_str(), e.what());
      if (json) {
        if (i) std::printf(",\n ");
        std::printf("{\"file\": %s, \"error\": %s}", JsonString(shown).c_str(),
                    JsonString(e.what()).c_str());
      }
      status = ExitFailed;
    }
  }
  if (json) std::printf(files.size() > 1 ? "]\n" : "\n");
  return status;
}

const Command registration({"info", "print what the plug-in's probe says about IMG files", RunInfo});

const HelpEntry help({"info", "info [--json] FILE.img...",
                      "Probes each file through the plug-in and prints what the probe found: width "
                      "and height, planes, data type, the size of a pixel in micrometres and dots "
                      "an inch, the header and pattern lengths. A file the probe refuses gets one "
                      "line on standard error with the plug-in's reason, and the exit status is 1. "
                      "FILE may be - for standard input, or a FIFO or a device.",
                      "--json\tprint a JSON object a file (an array of them for several files); a "
                      "refused file gets an object with \"error\". Names are bytes: a byte that is "
                      "not part of valid UTF-8 is written as \\udc80 to \\udcff (Python's "
                      "surrogateescape), so the output stays valid JSON and the name can be had back"});

} // namespace
