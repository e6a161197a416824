// gemimg convert: one file IN OUT, or many with --to (files and, with -r,
// folders).
#include "gemimg/arg_util.h"
#include "gemimg/batch.h"
#include "gemimg/commands.h"
#include "gemimg/convert_job.h"
#include "gemimg/help.h"
#include "gemimg/host_file.h"
#include "gemimg/os.h"
#include "gemimg/report_log.h"

#include <cstdio>
#include <map>

namespace {

// One input to one output: inputs whose outputs are one file (a.pbm and
// a.ppm to a.img; x/s.img and y/s.img into one folder) all fail, before
// anything is written, rather than one silently replacing another.
void RefuseSharedOutputs(std::vector<BatchItem>& items) {
  std::map<std::string, std::vector<size_t>> byOutput;
  for (size_t i = 0; i < items.size(); ++i) byOutput[OutputKey(items[i].out)].push_back(i);
  for (const auto& entry : byOutput) {
    const std::vector<size_t>& same = entry.second;
    if (same.size() < 2) continue;
    for (size_t i : same) {
      std::string others;
      for (size_t j : same) {
        if (j != i) others += (others.empty() ? "" : ", ") + items[j].in;
      }
      items[i].refusal = "its output " + items[i].out + " is also the output of " + others +
                         "; none of them is converted";
    }
  }
}

const std::vector<std::string> ImageExtensions = {".png", ".pbm", ".pgm", ".ppm", ".pnm"};
const std::vector<std::string> ImgExtensions = {".img"};

int RunConvert(CommandContext& context) {
  const char* const name = "convert";
  ConvertOptions options;
  BatchSettings settings;
  settings.verbose = context.verbose;
  std::string outputDir;
  bool recursive = false;
  bool bad = false;
  std::vector<std::string> names;
  bool endOfOptions = false;
  const std::vector<std::string>& args = context.args;
  for (size_t i = 0; i < args.size() && !bad; ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
      names.push_back(arg);
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (OptionValue(args, i, "--to", nullptr, name, &value, &bad)) {
      if (bad) break;
      options.to = FormatFromName(value);
      if (options.to == FileFormat::Unknown || options.to == FileFormat::Pgm) {
        return UsageError(name, "--to takes img, png, pbm, ppm or pnm, not '" + value + "'");
      }
    } else if (OptionValue(args, i, "--type", nullptr, name, &value, &bad)) {
      if (bad) break;
      if (!ParseImgType(value, &options.type)) {
        return UsageError(name, "--type takes bw, 16, 8bit, rgb, hicolor, ximg, ximg1, ximg2, ximg4, "
                                "ximg8 or ximg24, not '" + value + "'");
      }
    } else if (OptionValue(args, i, "--header", nullptr, name, &value, &bad)) {
      if (bad) break;
      if (value != "8" && value != "9") return UsageError(name, "--header takes 8 or 9, not '" + value + "'");
      options.headerWords = value == "8" ? 8 : 0;
    } else if (OptionValue(args, i, "--dpi", nullptr, name, &value, &bad)) {
      if (bad) break;
      long dpi = 0;
      if (!ParseCount(value, 1, 25400, &dpi)) {
        return UsageError(name, "--dpi takes a whole number from 1 to 25400, not '" + value + "'");
      }
      options.dpi = static_cast<int>(dpi);
    } else if (OptionValue(args, i, "--output-dir", "-o", name, &outputDir, &bad)) {
      if (bad) break;
    } else if (OptionValue(args, i, "--jobs", "-j", name, &value, &bad)) {
      if (bad) break;
      long jobs = 0;
      if (!ParseCount(value, 1, 1024, &jobs)) return UsageError(name, "--jobs takes a number from 1 to 1024");
      settings.jobs = static_cast<unsigned>(jobs);
    } else if (arg == "--reduce") {
      options.reduce = true;
    } else if (arg == "--salvage") {
      options.salvage = true;
    } else if (arg == "-f" || arg == "--force") {
      options.force = true;
    } else if (arg == "-r" || arg == "--recursive") {
      recursive = true;
    } else {
      return UsageError(name, "unknown option '" + arg + "'");
    }
  }
  if (bad) return ExitUsage;
  if (options.reduce && options.type != ImgType::Auto && options.type != ImgType::Colour16) {
    return UsageError(name, "--reduce goes with --type 16 only");
  }
  if (options.headerWords == 8 && !StandardType(options.type)) {
    return UsageError(name, "--header 8 goes with standard files only (--type bw or 16, or none)");
  }
  // Options of one direction only, once the output's format is known.
  auto directionError = [&](FileFormat to) -> int {
    if (to == FileFormat::Unknown || to == FileFormat::Pgm) return ExitOk;
    const bool toImg = to == FileFormat::Img;
    if (!toImg && options.headerWords) return UsageError(name, "--header goes with IMG outputs only");
    if (toImg && options.salvage) return UsageError(name, "--salvage goes with IMG inputs only");
    return ExitOk;
  };
  if (int status = directionError(options.to)) return status;

  bool batch = options.to != FileFormat::Unknown || !outputDir.empty() || recursive;
  if (batch && options.to == FileFormat::Unknown) {
    return UsageError(name, "-o and -r need --to FORMAT");
  }
  // "--to FORMAT IN -": one file to standard output.
  if (batch && names.size() == 2 && names[1] == "-" && outputDir.empty() && !recursive) {
    batch = false;
  }
  if (!batch) {
    if (names.size() != 2) {
      return UsageError(name, "give IN OUT, or --to FORMAT and the files to convert");
    }
    const std::string& in = names[0];
    const std::string& out = names[1];
    if (IsDirectory(in)) return UsageError(name, in + " is a folder (use --to FORMAT -r)");
    FileFormat outFormat = OutputFormat(out, options);
    if (outFormat == FileFormat::Unknown || outFormat == FileFormat::Pgm) {
      return UsageError(name, out == "-" ? "writing to standard output needs --to FORMAT"
                                         : "cannot tell the format of '" + out +
                                               "' (name it .img, .png, .pbm, .ppm or .pnm, or use --to)");
    }
    if (int status = directionError(outFormat)) return status;
    InstallCancelHandler();
    RemoveStaleTemporaries({out});
    ConvertResult result = ConvertFile(*context.plugin, in, out, options);
    for (const std::string& note : result.notes) std::fprintf(stderr, "gemimg: %s\n", note.c_str());
    if (!result.ok) {
      std::fprintf(stderr, "gemimg: %s\n", result.error.c_str());
      return result.cancelled && CancelRequested() ? InterruptedExit() : ExitFailed;
    }
    if (context.verbose) {
      std::fprintf(stderr, "gemimg: %s -> %s\n", in == "-" ? "standard input" : in.c_str(),
                   out == "-" ? "standard output" : out.c_str());
    }
    return ExitOk;
  }

  if (names.empty()) return UsageError(name, "name the files to convert");
  const char* extension = FormatExtension(options.to);
  const bool toImg = options.to == FileFormat::Img;
  std::vector<BatchItem> items;
  for (const std::string& in : names) {
    if (in == "-") return UsageError(name, "- (standard input) converts on its own: gemimg convert - OUT");
    if (IsDirectory(in)) {
      if (!recursive) return UsageError(name, in + " is a folder (add -r to convert what it holds)");
      std::vector<std::string> found;
      try {
        found = FilesUnder(in, toImg ? ImageExtensions : ImgExtensions);
      } catch (const ImageError& e) {
        std::fprintf(stderr, "gemimg: %s\n", e.what());
        return ExitFailed;
      }
      std::string root = outputDir.empty() ? in : outputDir;
      for (const std::string& relative : found) {
        items.push_back({JoinPath(in, relative), JoinPath(root, ReplaceExtension(relative, extension)), ""});
      }
      continue;
    }
    std::string dir = outputDir.empty() ? DirectoryOf(in) : outputDir;
    items.push_back({in, JoinPath(dir, ReplaceExtension(BaseName(in), extension)), ""});
  }
  if (items.empty()) {
    std::fprintf(stderr, "gemimg: no %s files found\n", toImg ? "PNG or netpbm" : ".img");
    return ExitFailed;
  }
  RefuseSharedOutputs(items);
  std::vector<std::string> outputs;
  try {
    for (const BatchItem& item : items) {
      if (!item.refusal.empty()) continue;
      MakeDirectories(DirectoryOf(item.out));
      outputs.push_back(item.out);
    }
  } catch (const ImageError& e) {
    std::fprintf(stderr, "gemimg: %s\n", e.what());
    return ExitFailed;
  }
  RemoveStaleTemporaries(outputs);
  settings.progress = os::StandardErrorIsTerminal();
  return RunBatch(*context.plugin, items, options, settings);
}

const Command registration({"convert", "convert IMG to PNG/PBM/PPM/PNM and back, one file or many",
                            RunConvert});

const HelpEntry help(
    {"convert",
     "convert [OPTIONS] IN OUT\n"
     "convert [OPTIONS] --to FORMAT [-o DIR] [-r] IN...",
     "Converts a GEM IMG file to PNG, PBM, PPM or PNM, or a PNG, PBM, PGM, PPM or PNM file to "
     "IMG. The input's format is told by its first bytes, the output's by its extension or --to.\n"
     "Reading IMG: standard black-and-white and 16-colour files (version 1, 8 or 9 header words, "
     "1 or 4 planes, a pixel size) are read through the plug-in; every other GEM IMG file is read "
     "by gemimg's own reader: XIMG (with or without a palette), STTT, TIMG and Atari ST palette "
     "headers, other header lengths and version words, 1 to 8 planes (with the file's palette or "
     "the default one for the planes), 15, 16, 24 and 32 planes, the plug-in's own 8-bit and "
     "true-colour files, a pixel size of 0 (unknown: the PNG gets no pixel size), rows padded to 8 "
     "or to 16 pixels. A black-and-white image becomes a 1-bit grey PNG or a PBM; up to 256 colours "
     "a palette PNG; true colour an RGB PNG; PPM takes any; .pnm gives PBM for black and white and "
     "PPM otherwise. PAM files are not read (pamtopnm makes a PNM of one). A file that ends early "
     "or holds damaged data fails with where the read stopped, and nothing is written; with "
     "--salvage the rows read are written, the rest of the image blank (as zero image data gives "
     "it: white in black-and-white and 16-colour files, the palette's first colour in others, "
     "black in true colour), and the exit status is still 1.\n"
     "Writing IMG: by default the most widely read form that holds the picture exactly, with no "
     "change of colour: a picture of black and white (1-bit input, or only black and white "
     "pixels) becomes a standard black-and-white file and one of standard GEM colours a standard "
     "16-colour file, both through the plug-in (9 header words; --header 8 gives 8, which FFmpeg "
     "also reads); any other picture becomes an XIMG file with its own palette in 1, 2, 4 or 8 "
     "planes, or 24-plane XIMG true colour above 256 colours, and gemimg says in one line which "
     "form it chose. --type chooses the form instead and --reduce maps the colours onto the "
     "standard 16. The pixel size comes from --dpi, else from the input (PNG pHYs), else 72 dpi "
     "(353 micrometres); a PNG pixel size that an IMG header cannot hold (under 1 or over 65,535 "
     "micrometres) is brought into the range of --dpi, and gemimg says so.\n"
     "With --to, every file named is an input, and each output is named after its input with the "
     "new extension, beside it or in DIR; with -r, folders are searched for inputs (.img, or PNG "
     "and netpbm files for --to img) and their layout is kept under DIR. A link in a folder is "
     "converted under its own name and path, never written where it points; links to folders are "
     "not followed. Inputs whose outputs would be one file (a.pbm and a.ppm to a.img, or files of "
     "one name from two folders into DIR) all fail, before anything is written. Files convert in "
     "parallel, a worker process a processor (one after another on Windows); a progress line is "
     "drawn when standard error is a terminal, and a summary ends the run. A file that fails "
     "leaves no output behind, the others still convert, and the exit status is then 1.\n"
     "IN may be - for standard input, or a FIFO or a device: such a stream is read once as it "
     "comes, or, when the conversion must go back to its start (IMG input, whose file the plug-in "
     "seeks in, or colours to be counted first), copied to a nameless temporary file of at most "
     "GEMIMG_STAGE_LIMIT bytes. OUT may be - for standard output (with --to), which is written as "
     "the conversion goes: a failure part way leaves what came before it, and the exit status "
     "says so.\n"
     "Outputs are written to a temporary file .NAME.gemimg-PID-XXXXXX beside them, flushed to the "
     "disk and renamed into place only when complete, and their folder is flushed after the "
     "rename. An existing file is never overwritten without --force; one overwritten keeps its "
     "permissions; a directory or a file that is not a regular one is never replaced. Temporaries "
     "that a killed run left behind are removed by the next run that writes the same output.\n"
     "Ctrl-C, SIGINT or SIGTERM stops the conversion and the workers of a batch: temporaries are "
     "removed, finished outputs kept, the summary says interrupted, and the exit status is 130 "
     "(SIGINT) or 143 (SIGTERM).",
     "--to FORMAT\tthe output format: img, png, pbm, ppm or pnm\n"
     "-o, --output-dir DIR\twrite the outputs into DIR (with --to)\n"
     "-r, --recursive\tconvert the files in the folders named, and in their folders (with --to)\n"
     "--type TYPE\tthe IMG form. Standard, through the plug-in: bw (black and white; colours by "
     "their grey level) and 16 (the standard 16 colours, each colour to its nearest). XIMG, through "
     "gemimg's own writer, with the picture's own colours: ximg (as few planes as they need, 24 "
     "above 256 colours), ximg1, ximg2, ximg4 and ximg8 (that many planes: refused when the "
     "colours do not fit) and ximg24 (true colour). The plug-in's own layouts, which other "
     "programs do not read as such: 8bit (grey levels, one byte a pixel), rgb and hicolor\n"
     "--header N\tthe header length of standard files: 9 (the default, through the plug-in) or 8 "
     "(through gemimg's own writer, for readers such as FFmpeg that refuse 9 words); with bw, 16 "
     "or no --type\n"
     "--reduce\treduce richer input to the 16 standard colours, each pixel to its nearest\n"
     "--salvage\tfrom IMG: when the read stops early, write the rows read and the rest blank\n"
     "--dpi N\tthe pixel size, in dots an inch, for both directions\n"
     "-f, --force\toverwrite existing outputs\n"
     "-j, --jobs N\tconvert N files at a time (default: one a processor)"});

} // namespace
