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
        return UsageError(name, "--type takes bw, 16, 8bit, rgb or hicolor, not '" + value + "'");
      }
    } else if (OptionValue(args, i, "--dpi", nullptr, name, &value, &bad)) {
      if (bad) break;
      long dpi = 0;
      if (!ParseCount(value, 1, 25400, &dpi)) {
        return UsageError(name, "--dpi takes a whole number from 1 to 25400, not '" + value + "'");
      }
      options.dpi = static_cast<int>(dpi);
    } else if (OptionValue(args, i, "--compression", nullptr, name, &value, &bad)) {
      if (bad) break;
      long level = 0;
      if (!ParseCount(value, 0, 9, &level)) {
        return UsageError(name, "--compression takes a level from 0 to 9, not '" + value + "'");
      }
      options.compression = static_cast<int>(level);
    } else if (OptionValue(args, i, "--output-dir", "-o", name, &outputDir, &bad)) {
      if (bad) break;
    } else if (OptionValue(args, i, "--jobs", "-j", name, &value, &bad)) {
      if (bad) break;
      long jobs = 0;
      if (!ParseCount(value, 1, 1024, &jobs)) return UsageError(name, "--jobs takes a number from 1 to 1024");
      settings.jobs = static_cast<unsigned>(jobs);
    } else if (arg == "--reduce") {
      options.reduce = true;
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
     "IMG, through the plug-in. The input's format is told by its first bytes, the output's by its "
     "extension or --to. A black-and-white IMG becomes a 1-bit grey PNG or a PBM; a 16-colour IMG "
     "a 16-colour palette PNG or a PPM; .pnm gives PBM for black and white and PPM for 16 colours. "
     "PAM files are not read (pamtopnm makes a PNM of one).\n"
     "Towards IMG, 1-bit input is written black and white and input of at most 16 colours as 16 "
     "colours; the plug-in maps its colours onto the standard GEM palette (nearest colour), and "
     "gemimg says so when that changes colours. Richer input needs --reduce or an explicit --type. "
     "The pixel size comes from --dpi, else from the input (PNG pHYs), else 72 dpi; a PNG pixel "
     "size that an IMG header cannot hold (under 1 or over 65,535 micrometres) is brought into "
     "the range of --dpi, and gemimg says so.\n"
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
     "--type TYPE\tthe IMG data type: bw, 16, 8bit, rgb or hicolor. 8bit (grey levels, one byte a "
     "pixel), rgb and hicolor are layouts of this plug-in's own that other programs do not read as "
     "such\n"
     "--reduce\treduce richer input to the 16 standard colours, each pixel to its nearest\n"
     "--dpi N\tthe pixel size, in dots an inch, for both directions\n"
     "--compression N\tcompress PNG output with zlib at level N, from 0 (none) to 9 (the smallest "
     "files: a few percent smaller than the default, and more than ten times slower on large "
     "images). Without it, gemimg's own fast encoder (zlib's level 6 for small images); "
     "gemimg.exe leaves compression to the system's encoder\n"
     "-f, --force\toverwrite existing outputs\n"
     "-j, --jobs N\tconvert N files at a time (default: one a processor)"});

} // namespace
