// Help text and the manual page.
#include "gemimg/help.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Builds the program's help in two forms: plain text for a terminal, printed to a stream, and a
// manual page in roff, returned as one string. Both take their words from the same command
// records, option lists and example table, so a change there shows in both, while the paragraphs
// on limits go to the manual only. For the terminal, multi-line fields are split here, one
// paragraph or usage form a line, and filled by Wrap. For the manual, the same pieces go through
// Roff and the formatter does the filling. The tables are constant, so the printing functions can
// be called in whatever order.
std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::string line;
  // A null text is taken as an empty one, since a std::string cannot be built from a null pointer;
  // the result is then an empty list and the callers' loops print nothing.
  std::istringstream in(text ? text : "");
  while (std::getline(in, line)) lines.push_back(line);
  // A newline at the very end adds no empty line, but a blank line in the middle is kept as an
  // empty string: "a\n\nb\n" gives "a", "" and "b".
  return lines;
}

// Wraps a paragraph at 78 columns with the given indent.
std::string Wrap(const std::string& text, size_t indent) {
  // Reading word by word drops the text's own line breaks and runs of spaces, so only the words
  // and their order count.
  std::istringstream words(text);
  std::string word, out, line(indent, ' ');
  while (words >> word) {
    // A line longer than its indent holds at least one word. The 1 is the space before the next
    // word: at 70 columns a word of 7 still fits (70 + 1 + 7 = 78) and one of 8 starts a new line.
    // The first test keeps a word too long for the width from leaving an empty line before it;
    // such a word stands alone, unbroken.
    if (line.size() > indent && line.size() + 1 + word.size() > 78) {
      out += line + "\n";
      line.assign(indent, ' ');
    }
    if (line.size() > indent) line += ' ';
    line += word;
  }
  // The last line is still pending here. Text without words leaves just the indent, so the result
  // is an empty string, which PrintOptionLines tests for; otherwise the result ends in a newline.
  if (line.size() > indent) out += line + "\n";
  return out;
}

// roff: a leading dot or quote must not start a line, and backslashes and
// hyphens are escaped.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash must be escaped too, so roff markup such as \fI cannot pass through here:
    // callers write their markup outside the call and pass only the words.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // Only the start of the whole text is guarded, so a caller passes one line at a time. The \&
  // prints nothing but keeps the dot from being read as a request: ".pbm" becomes "\&.pbm".
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The date of the manual page's last change (its .TH line): a fixed one, so
// that the page stays the same bytes whenever it is built.
const char* const ManualDate = "2026-12-25";

// The examples, in the manual and at the end of each command's --help: a
// command line and what it does.
struct Example {
  // Must start with "gemimg", the command's name and a space, each parted by one space, or
  // PrintCommandHelp does not find it for its command.
  const char* command;
  const char* text;
};
// Printed in this order, in full in the manual and filtered by command in --help.
const Example Examples[] = {
    {"gemimg info tiger.img", "What the probe says of a file: size, data type, pixel size and the "
                              "aspect ratio of its pixels."},
    {"gemimg convert tiger.img tiger.png", "One file to a 1-bit grey PNG; .pbm, .ppm and .pnm name "
                                           "the netpbm formats."},
    {"gemimg convert --square tiger.img tiger.png",
     "The same with square pixels: the picture keeps its proportions in programs that ignore the "
     "pixel size."},
    {"gemimg convert scan.img - | pnmtopng > scan.png",
     "Standard output without --to carries PNM (PBM for black and white, PPM for colour), for "
     "netpbm's tools."},
    {"gemimg convert photo.png photo.img",
     "A picture of many colours to XIMG with its own palette (or true colour above 256 colours), "
     "no colour changed."},
    {"gemimg convert logo.pbm logo.img",
     "A standard black-and-white file (8 header words), which FFmpeg, netpbm and the plug-in all "
     "read."},
    {"gemimg convert --header 9 logo.pbm logo.img",
     "The same as the plug-in writes it for a Windows host, byte for byte: 9 header words, which "
     "FFmpeg refuses."},
    {"gemimg convert --salvage cut.img cut.png",
     "What can be read of a damaged file, the rest blank; the exit status is still 1."},
    {"gemimg convert --reduce --dither photo.png photo.img",
     "A picture of many colours to the 16 standard colours, with error diffusion."},
    {"gemimg convert --type bw --dither --background black logo.png logo.img",
     "To black and white, transparent pixels composited over black first."},
    {"gemimg convert --to png -o png *.img",
     "Every IMG file of the folder to PNG, into png/ (gemimg.exe expands the pattern itself)."},
    {"gemimg convert -rf --to png -o out old-disks/",
     "A whole tree to PNG, its layout kept under out/, existing outputs replaced."},
    {"gemimg check old-disks/*.img", "Which files are sound, and where each damaged one stops."},
    {"gemimg check -q --json old-disks/*.img",
     "One JSON object a line for each file that is not sound."},
};

// Each paragraph in parentheses: one string of several literals.
const char* const Limits[] = {
    ("An IMG image has at most 65,535 pixels a side. Towards IMG, a picture of black and white "
     "becomes a standard black-and-white file and one of standard GEM colours a standard "
     "16-colour file; any other becomes XIMG (its own palette, or 24-plane true colour), which "
     "some older readers do not take: --reduce or --type 16 or bw make standard files of it. The "
     "8bit, rgb and hicolor types are layouts of the plug-in's own that other programs do not read "
     "as such."),
    ("IMG input: standard files the plug-in reads right go through it (plane lines padded to 8 "
     "pixels, no record running over its plane line), every other variant through gemimg's own "
     "reader, standard files padded to 16 pixels among them; a file that ends early or holds "
     "damaged data writes nothing unless --salvage. In --json output the reader is \"plug-in\" or "
     "\"gemimg\" (gemimg's own reader; earlier versions said \"host\")."),
    ("Colours where a file names none: plane values are colour registers. 1 plane: white, black; "
     "2 planes: the Atari ST's medium-resolution white, red, green, black; 4 planes: the 16 "
     "standard colours; 8 planes: registers 0-15 the standard colours, 255 black and 16-254 a grey "
     "ramp (255 - value); 3, 5, 6 and 7 planes: a grey ramp from white to black."),
    ("PNG input: 16-bit samples are cut to 8 bits, transparent pixels are composited over the "
     "--background colour, and an interlaced file is read whole into memory (every other input "
     "streams a row at a time). netpbm input: the first image of a file, PBM, PGM and PPM (not "
     "PAM). gemimg writes no PGM: grey images go to PPM."),
    "--square only ever makes the image larger, up to 1,000,000 pixels a side.",
    ("The plug-in reads or writes one file at a time in a process; batches convert in worker "
     "processes, one after another on Windows."),
};

// Each option becomes a tagged paragraph: .TP takes the next line, the flags in bold, as the tag
// and the help after it as the indented body. An empty list writes nothing.
void PrintOptionList(const std::vector<OptionRow>& options, std::ostringstream& man) {
  for (const OptionRow& entry : options) {
    man << ".TP\n.B " << Roff(OptionFlags(entry)) << "\n" << Roff(entry.help) << "\n";
  }
}

} // namespace

const std::vector<OptionRow>& GlobalOptions() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<OptionRow> options = {
      {"verbose", 'v', nullptr,
       "print detail: each file converted, and every report of the plug-in with its module, "
       "routine, site and message numbers"},
      {"quiet", 'q', nullptr, "print nothing but errors: no progress line, notes or summary"},
      {"help", 'h', nullptr, "print help (gemimg COMMAND --help for a command's)"},
  };
  return options;
}

// Kept apart from GlobalOptions because these are valid only before a command's name: the manual
// lists them under their own sentence, and a command's --help leaves them out.
const std::vector<OptionRow>& LeadingOptions() {
  static const std::vector<OptionRow> options = {
      {"version", 0, nullptr, "print the version of gemimg and where its plug-in comes from"},
      {"man", 0, nullptr, "print the manual page (roff)"},
  };
  return options;
}

// Lays options out in two columns, the help starting after column 26: two spaces, the flags padded
// to 23, and one space. The indent given to Wrap, the padding and the offset into the wrapped text
// must change together.
void PrintOptionLines(const std::vector<OptionRow>& options, std::FILE* out) {
  for (const OptionRow& entry : options) {
    const std::string flags = OptionFlags(entry);
    const std::string wrapped = Wrap(entry.help ? entry.help : "", 26);
    // Without help there is no indent to skip, and the offset of 26 used below would run past the
    // end of the empty string.
    if (wrapped.empty()) {
      std::fprintf(out, "  %s\n", flags.c_str());
    } else if (flags.size() < 23) {
      // Wrap has indented the first line as well, so its 26 spaces are skipped: the flags stand in
      // their place. Flags of 22 characters still leave two spaces before the help; from 23 on
      // they get a line of their own.
      std::fprintf(out, "  %-23s %s", flags.c_str(), wrapped.c_str() + 26);
    } else {
      std::fprintf(out, "  %s\n%s", flags.c_str(), wrapped.c_str());
    }
  }
}

// What a reader of --help looks for first comes first: the forms, the
// options, then the details, and examples to copy at the end.
void PrintCommandHelp(const CommandInfo& command, std::FILE* out) {
  // Only the first form is labelled; the others get six spaces, the width of "usage:", so that the
  // forms line up.
  bool first = true;
  for (const std::string& line : Lines(command.synopsis)) {
    std::fprintf(out, "%s gemimg %s\n", first ? "usage:" : "      ", line.c_str());
    first = false;
  }
  std::string summary = command.summary ? command.summary : "";
  // An empty summary has no first letter to raise. The cast to unsigned char is needed because
  // toupper is undefined for negative values other than EOF.
  if (!summary.empty())
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  // The summary is kept without capital or full stop, as the manual's command list prints it; both
  // are added for the terminal only.
  std::fprintf(out, "\n%s", Wrap(summary + ".", 0).c_str());
  if (!command.options.empty()) {
    std::fputs("\noptions:\n", out);
    PrintOptionLines(command.options, out);
  }
  std::fputs("\nand the options of every command:\n", out);
  PrintOptionLines(GlobalOptions(), out);
  std::fputs("\n", out);
  for (const std::string& paragraph : Lines(command.description)) {
    std::fprintf(out, "\n%s", Wrap(paragraph, 0).c_str());
  }
  // Two separate calls, since one would fill both sentences into a single paragraph; each result
  // ends in its own newline.
  std::fprintf(out, "\n%s%s", Wrap(std::string("Reads: ") + command.reads, 0).c_str(),
               Wrap(std::string("Writes: ") + command.writes, 0).c_str());
  // The closing space makes the whole name match, so a command whose name merely begins another's
  // does not pick up its examples. For check the prefix is "gemimg check ", 13 characters, and two
  // entries of the table match.
  const std::string prefix = std::string("gemimg ") + command.name + " ";
  bool any = false;
  for (const Example& example : Examples) {
    if (std::strncmp(example.command, prefix.c_str(), prefix.size()) != 0) continue;
    // The heading goes out with the first match, so a command without examples gets no empty
    // heading.
    std::fprintf(out, "%s  %s\n%s", any ? "" : "\nexamples:\n", example.command,
                 Wrap(example.text, 6).c_str());
    any = true;
  }
}

// Writes the sections in the order they appear on the page. Literals that hold requests or font
// changes go to the stream as they are; running text and table entries go through Roff.
std::string ManualPage() {
  std::ostringstream man;
  man << ".TH GEMIMG 1 " << ManualDate << " \"gemimg " << GEMIMG_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\ngemimg \\- read, write and check GEM IMG bitmap files\n"
      << ".SH SYNOPSIS\n.B gemimg\n[\\fIoptions\\fR] \\fIcommand\\fR [\\fIoptions\\fR] "
         "[\\fIargs\\fR]\n"
      << ".SH DESCRIPTION\n"
      << Roff("gemimg converts GEM IMG bitmaps to and from PNG and the netpbm formats and checks "
              "them. Standard black-and-white and 16-colour files are read through the IMG "
              "file-format plug-in, driven only through its entry points as an image editor does; "
              "every other GEM IMG variant (XIMG, STTT, TIMG, 2 to 8, 15, 16, 24 and 32 planes, a "
              "pixel size of 0, rows padded to 16 pixels) is read by gemimg's own reader. Standard "
              "files are written by gemimg's own writer with the 8-word header every reader opens "
              "(--header 9: through the plug-in, its own bytes), and pictures the standard forms "
              "would change as XIMG, on the scan-line records the plug-in writes. Lines are "
              "streamed: memory does not grow with "
              "the image height. Outputs are written to a temporary file beside them and renamed "
              "into place only when complete and on the disk.")
      << "\n.PP\n"
      << Roff("Options may come before or after the operands; short options combine (-rf) and "
              "take their values joined or apart (-j4, -j 4, -oDIR); a long option takes its "
              "value as --name VALUE or --name=VALUE; -- ends the options, and - alone is "
              "standard input or output. An option that does nothing for the conversion asked "
              "for is bad usage.")
      << "\n.SH COMMANDS\n";
  // The commands are walked twice: first for a short list of names and summaries, then for a
  // subsection each with the details.
  for (const CommandInfo& command : Commands()) {
    man << ".TP\n.B " << Roff(command.name) << "\n" << Roff(command.summary) << "\n";
  }
  for (const CommandInfo& command : Commands()) {
    man << ".SS " << Roff(command.name) << "\n";
    // Roff joins neighbouring lines into one paragraph, so .br after each form keeps it on a line
    // of its own.
    for (const std::string& line : Lines(command.synopsis))
      man << ".B gemimg " << Roff(line) << "\n.br\n";
    for (const std::string& paragraph : Lines(command.description))
      man << ".PP\n" << Roff(paragraph) << "\n";
    man << ".PP\nReads: " << Roff(command.reads) << "\n.br\nWrites: " << Roff(command.writes)
        << "\n";
    PrintOptionList(command.options, man);
  }
  man << ".SH OPTIONS\n" << Roff("Every command takes these:") << "\n";
  PrintOptionList(GlobalOptions(), man);
  man << ".PP\n" << Roff("Before a command's name only:") << "\n";
  PrintOptionList(LeadingOptions(), man);
  man << ".SH EXAMPLES\n";
  for (const Example& example : Examples) {
    // Escaping the hyphens matters most here: a formatter may otherwise set them as typographic
    // hyphens, and a command copied from the page would not run.
    man << ".TP\n.B " << Roff(example.command) << "\n" << Roff(example.text) << "\n";
  }
  man << ".SH LIMITS\n";
  for (const char* paragraph : Limits) man << ".PP\n" << Roff(paragraph) << "\n";
  // 130 and 143 follow the shell's custom of 128 plus the signal's number: SIGINT is 2 and SIGTERM
  // 15.
  man << ".SH EXIT STATUS\n.TP\n0\nsuccess\n.TP\n1\na file failed (refused, damaged, or not "
         "converted), or "
         "standard output could not be written\n"
      << ".TP\n2\nbad usage\n.TP\n130, 143\ninterrupted by SIGINT (Ctrl-C) or SIGTERM\n"
      << ".SH ENVIRONMENT\n.TP\n.B TMPDIR\n"
      << Roff("where a stream (standard input, a FIFO) is copied when it must be read again; /tmp "
              "when unset")
      << "\n.TP\n.B GEMIMG_STAGE_LIMIT\n"
      << Roff("the most bytes of a stream gemimg copies, 2147483647 (2 GiB less one, the most the "
              "plug-in's 32-bit file positions reach) when unset; a longer stream is refused")
      << "\n.TP\n.B GEMIMG_THREADS\n"
      << Roff("how many threads compress a large PNG image (1 to 16); when unset, one a processor "
              "gemimg may run on, shared out among the files converted at a time with -j. The "
              "file is the same whatever the number")
      << "\n"
      << ".SH SEE ALSO\n.BR pbmtogem (1),\n.BR gemtopnm (1),\n.BR ffmpeg (1)\n";
  return man.str();
}
