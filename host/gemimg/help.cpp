// Help text and the manual page.
#include "gemimg/help.h"

#include "gemimg/commands.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

std::vector<CommandHelp>& Entries() {
  static std::vector<CommandHelp> entries;
  return entries;
}

std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text ? text : "");
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Wraps a paragraph at 78 columns with the given indent.
std::string Wrap(const std::string& text, size_t indent) {
  std::istringstream words(text);
  std::string word, out, line(indent, ' ');
  while (words >> word) {
    if (line.size() > indent && line.size() + 1 + word.size() > 78) {
      out += line + "\n";
      line.assign(indent, ' ');
    }
    if (line.size() > indent) line += ' ';
    line += word;
  }
  if (line.size() > indent) out += line + "\n";
  return out;
}

} // namespace

void PrintOptionLines(const char* options, std::FILE* out) {
  for (const std::string& line : Lines(options)) {
    size_t tab = line.find('\t');
    std::string flags = line.substr(0, tab);
    std::string text = tab == std::string::npos ? "" : line.substr(tab + 1);
    std::string wrapped = Wrap(text, 26);
    if (wrapped.empty()) {
      std::fprintf(out, "  %s\n", flags.c_str());
    } else if (flags.size() < 23) {
      std::fprintf(out, "  %-23s %s", flags.c_str(), wrapped.c_str() + 26);
    } else {
      std::fprintf(out, "  %s\n%s", flags.c_str(), wrapped.c_str());
    }
  }
}

namespace {

// roff: a leading dot or quote must not start a line, and backslashes and
// hyphens are escaped.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

} // namespace

const char* const GlobalOptions =
    "-v, --verbose\tprint detail: each file converted, and every report of the plug-in with its "
    "module, routine, site and message numbers\n"
    "-h, --help\tprint help (gemimg COMMAND --help for a command's)\n"
    "--version\tprint the version of gemimg and where its plug-in comes from";

HelpEntry::HelpEntry(const CommandHelp& help) {
  auto& entries = Entries();
  entries.push_back(help);
  std::sort(entries.begin(), entries.end(),
            [](const CommandHelp& a, const CommandHelp& b) { return std::strcmp(a.name, b.name) < 0; });
}

const CommandHelp* FindHelp(const std::string& name) {
  for (const CommandHelp& help : Entries()) {
    if (name == help.name) return &help;
  }
  return nullptr;
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

void PrintCommandHelp(const CommandHelp& help, std::FILE* out) {
  bool first = true;
  for (const std::string& line : Lines(help.synopsis)) {
    std::fprintf(out, "%s gemimg %s\n", first ? "usage:" : "      ", line.c_str());
    first = false;
  }
  for (const std::string& paragraph : Lines(help.description)) {
    std::fprintf(out, "\n%s", Wrap(paragraph, 0).c_str());
  }
  if (help.options && *help.options) {
    std::fputs("\noptions:\n", out);
    PrintOptionLines(help.options, out);
  }
}

std::string ManualPage() {
  std::ostringstream man;
  man << ".TH GEMIMG 1 \"\" \"gemimg " << GEMIMG_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\ngemimg \\- read, write and check GEM IMG bitmap files\n"
      << ".SH SYNOPSIS\n.B gemimg\n.RI [ options ] \" command \" [ args ]\n"
      << ".SH DESCRIPTION\n"
      << Roff("gemimg converts GEM IMG bitmaps to and from PNG and the netpbm formats and checks "
              "them. Standard black-and-white and 16-colour files are read and written through the "
              "IMG file-format plug-in, driven only through its entry points as an image editor "
              "does; every other GEM IMG variant (XIMG, STTT, TIMG, 2 to 8, 15, 16, 24 and 32 "
              "planes, a pixel size of 0, rows padded to 16 pixels) is read by gemimg's own reader, "
              "and pictures the standard forms would change are written as XIMG by gemimg's own "
              "writer, on the same scan-line records. Lines are streamed: memory does not grow with "
              "the image height. Outputs are written to a temporary file beside them and renamed "
              "into place only when complete and on the disk.")
      << "\n.SH COMMANDS\n";
  for (const CommandInfo& command : Commands()) {
    man << ".TP\n.B " << Roff(command.name) << "\n" << Roff(command.summary) << "\n";
  }
  for (const CommandHelp& help : Entries()) {
    man << ".SS " << Roff(help.name) << "\n";
    for (const std::string& line : Lines(help.synopsis)) man << ".B gemimg " << Roff(line) << "\n.br\n";
    for (const std::string& paragraph : Lines(help.description)) man << ".PP\n" << Roff(paragraph) << "\n";
    for (const std::string& line : Lines(help.options)) {
      size_t tab = line.find('\t');
      man << ".TP\n.B " << Roff(line.substr(0, tab)) << "\n"
          << Roff(tab == std::string::npos ? "" : line.substr(tab + 1)) << "\n";
    }
  }
  man << ".SH OPTIONS\n";
  for (const std::string& line : Lines(GlobalOptions)) {
    size_t tab = line.find('\t');
    man << ".TP\n.B " << Roff(line.substr(0, tab)) << "\n" << Roff(line.substr(tab + 1)) << "\n";
  }
  man << ".SH EXIT STATUS\n.TP\n0\nsuccess\n.TP\n1\na file failed (refused, damaged, or not converted), or "
         "standard output could not be written\n"
      << ".TP\n2\nbad usage\n.TP\n130, 143\ninterrupted by SIGINT (Ctrl-C) or SIGTERM\n"
      << ".SH ENVIRONMENT\n.TP\n.B TMPDIR\n"
      << Roff("where a stream (standard input, a FIFO) is copied when it must be read again; /tmp "
              "when unset")
      << "\n.TP\n.B GEMIMG_STAGE_LIMIT\n"
      << Roff("the most bytes of a stream gemimg copies, 2147483647 (2 GiB less one, the most the "
              "plug-in's 32-bit file positions reach) when unset; a longer stream is refused")
      << "\n"
      << ".SH SEE ALSO\n.BR pbmtogem (1),\n.BR gemtopnm (1),\n.BR ffmpeg (1)\n";
  return man.str();
}
