// gemimg info: what an IMG file holds, as its reader (img_input.h) sees it.
#include "gemimg/arg_util.h"
#include "gemimg/commands.h"
#include "gemimg/help.h"
#include "gemimg/host_file.h"
#include "gemimg/img_input.h"
#include "gemimg/img_session.h"
#include "gemimg/img_variant_source.h"
#include "gemimg/report_log.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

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

using Lines = std::vector<std::pair<std::string, std::string>>;

std::string Value(const Lines& lines, const std::string& label) {
  for (const auto& line : lines) {
    if (line.first == label) return line.second;
  }
  return "";
}

const char* PaletteSourceName(imgvariant::PaletteSource source) {
  switch (source) {
  case imgvariant::PaletteSource::None: return "none";
  case imgvariant::PaletteSource::File: return "file";
  case imgvariant::PaletteSource::Default: return "default";
  case imgvariant::PaletteSource::GreyLevels: return "grey levels";
  }
  return "";
}

// What every file shows: the plug-in's probe for the files it reads (in
// the words it has always had), then the variant as the host's reader sees
// the header. Labels and their order are the same for both readers.
Lines InfoLines(const std::string& name, ImgInput& source, InputFile& input,
                const imgvariant::Description& d) {
  const Lines variant = VariantInfoLines(d);
  Lines lines;
  char text[160];
  lines.push_back({"file", name});
  lines.push_back({"width", Value(variant, "width")});
  lines.push_back({"height", Value(variant, "height")});
  lines.push_back({"planes", Value(variant, "planes")});
  if (source.Reader() == ImgReader::Plugin) {
    const ImgFacts& f = source.PluginFacts();
    std::snprintf(text, sizeof text, "%s (%d)", DataTypeWords(f.dataType), f.dataType);
    lines.push_back({"data type", text});
    std::snprintf(text, sizeof text, "%u x %u micrometres (%.2f x %.2f dpi)", f.pixelWidth, f.pixelHeight,
                  Dpi(f.xResolution), Dpi(f.yResolution));
    lines.push_back({"pixel size", text});
  } else {
    lines.push_back({"pixel size", Value(variant, "pixel size")});
  }
  lines.push_back({"header length", Value(variant, "header length")});
  lines.push_back({"pattern length", Value(variant, "pattern length")});
  std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(input.Size()));
  lines.push_back({"file size", text});
  lines.push_back({"read by", ImgReaderWords(source.Reader())});
  for (const char* label : {"header", "version", "rows", "palette", "padding", "form"}) {
    const std::string value = Value(variant, label);
    if (!value.empty()) lines.push_back({label, value});
  }
  for (const auto& line : variant) {
    if (line.first == "note") lines.push_back(line);
  }
  return lines;
}

void PrintPlain(const Lines& lines) {
  for (const auto& [label, value] : lines) std::printf("%-16s%s\n", (label + ":").c_str(), value.c_str());
}

void PrintJson(const std::string& name, ImgInput& source, InputFile& input, const imgvariant::Description& d) {
  // The plug-in's fields first, as they have always been, for its files.
  if (source.Reader() == ImgReader::Plugin) {
    const ImgFacts& f = source.PluginFacts();
    std::printf("{\"file\": %s, \"width\": %u, \"height\": %u, \"planes\": %u, \"dataType\": %d, "
                "\"dataTypeName\": %s, \"pixelWidth\": %u, \"pixelHeight\": %u, "
                "\"xResolution\": %d, \"yResolution\": %d, \"dpiX\": %.2f, \"dpiY\": %.2f, "
                "\"headerWords\": %u, \"headerBytes\": %u, \"patternLength\": %u, "
                "\"planeLineBytes\": %u, \"fileSize\": %lld",
                JsonString(name).c_str(), f.width, f.height, f.planes, f.dataType,
                JsonString(DataTypeWords(f.dataType)).c_str(), f.pixelWidth, f.pixelHeight,
                f.xResolution, f.yResolution, Dpi(f.xResolution), Dpi(f.yResolution), f.headerWords,
                2 * f.headerWords, f.patternLength, f.planeLineBytes,
                static_cast<long long>(f.fileSize));
  } else {
    char dpi[64] = "\"dpiX\": null, \"dpiY\": null";
    if (d.pixelWidth && d.pixelHeight) {
      const auto dpiOf = [](uint16_t um) { return ((254000000u + um / 2u) / um) / 10000.0; };
      std::snprintf(dpi, sizeof dpi, "\"dpiX\": %.2f, \"dpiY\": %.2f", dpiOf(d.pixelWidth), dpiOf(d.pixelHeight));
    }
    std::printf("{\"file\": %s, \"width\": %u, \"height\": %u, \"planes\": %u, "
                "\"pixelWidth\": %u, \"pixelHeight\": %u, %s, \"headerWords\": %u, "
                "\"headerBytes\": %u, \"patternLength\": %u, \"fileSize\": %lld",
                JsonString(name).c_str(), d.width, d.height, d.planes, d.pixelWidth, d.pixelHeight, dpi,
                d.headerWords, 2u * d.headerWords, d.patternLength, static_cast<long long>(input.Size()));
  }
  const bool padded = d.layout == imgvariant::Layout::Planar || d.layout == imgvariant::Layout::PlanarDirect ||
                      d.layout == imgvariant::Layout::Chunky565 || d.layout == imgvariant::Layout::Chunky24 ||
                      d.layout == imgvariant::Layout::Chunky32;
  std::printf(", \"reader\": %s, \"header\": %s, \"version\": %u, \"rows\": %s, \"pixelSizeKnown\": %s, "
              "\"palette\": %s, \"paletteSource\": %s, \"paletteColours\": %u, \"padding\": ",
              JsonString(source.Reader() == ImgReader::Plugin ? "plug-in" : "host").c_str(),
              JsonString(imgvariant::HeaderKindWords(d.header)).c_str(), d.version,
              JsonString(imgvariant::LayoutWords(d.layout)).c_str(),
              d.pixelWidth && d.pixelHeight ? "true" : "false", JsonString(imgvariant::PaletteWords(d)).c_str(),
              JsonString(PaletteSourceName(d.paletteSource)).c_str(), static_cast<unsigned>(d.palette.size()));
  if (padded) std::printf("%u", d.padding);
  else std::printf("null");
  std::printf(", \"notes\": [");
  for (size_t i = 0; i < d.notes.size(); ++i) std::printf("%s%s", i ? ", " : "", JsonString(d.notes[i]).c_str());
  std::printf("]}");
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
      ImgInput source(*context.plugin, input);
      if (json) {
        if (i) std::printf(",\n ");
        PrintJson(shown, source, input, source.Variant());
      } else {
        if (i) std::printf("\n");
        PrintPlain(InfoLines(shown, source, input, source.Variant()));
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

const Command registration({"info", "print what an IMG file holds: its size, planes and variant", RunInfo});

const HelpEntry help({"info", "info [--json] FILE.img...",
                      "Prints what each IMG file holds: width and height, planes, the size of a pixel "
                      "in micrometres and dots an inch (unknown when the file says 0), the header and "
                      "pattern lengths, which reader reads it, and its variant: the header's kind "
                      "(standard 8 or 9 words, XIMG, STTT, TIMG, the Atari ST palette words), the "
                      "version word, how the rows are laid out, the palette and where it comes from "
                      "(the file, or the default for its planes), and the row padding. Standard "
                      "black-and-white and 16-colour files are probed through the plug-in, which also "
                      "gives their data type; every other GEM IMG file is read by gemimg's own reader. "
                      "A file that neither reads gets one line on standard error with the reason in "
                      "words, and the exit status is 1 (-v also shows the plug-in's report). FILE may "
                      "be - for standard input, or a FIFO or a device.",
                      "--json\tprint a JSON object a file (an array of them for several files), with "
                      "\"reader\" \"plug-in\" or \"host\"; a refused file gets an object with \"error\". "
                      "Names are bytes: a byte that is not part of valid UTF-8 is written as \\udc80 to "
                      "\\udcff (Python's surrogateescape), so the output stays valid JSON and the name "
                      "can be had back"});

} // namespace
