// gemimg convert: one file IN OUT, or many with --to (files and, with -r,
// folders).
#include "gemimg/batch.h"
#include "gemimg/commands.h"
#include "gemimg/composite.h"
#include "gemimg/convert_job.h"
#include "gemimg/host_file.h"
#include "gemimg/os.h"
#include "gemimg/report_log.h"

#include <cstdio>
#include <map>

namespace {

// Turns the arguments of one command into either a single conversion or a batch. RunConvert has
// ReadOptions fill the settings, then passes IN OUT to ConvertOne, or builds a list of BatchItem
// for RunBatch. Bad usage returns before anything is converted or any folder is made. A problem
// with a single item of a batch is written into its refusal instead, so that RunBatch reports it
// beside the others. The steps before the batch run in a fixed order: shared outputs, folders,
// stale temporaries.
const char* const Name = "convert";
// One input to one output: inputs whose outputs are one file (a.pbm and
// a.ppm to a.img; x/s.img and y/s.img into one folder) all fail, before
// anything is written, rather than one silently replacing another.
void RefuseSharedOutputs(std::vector<BatchItem>& items) {
  // Groups the item indices by the key of their output, so that different spellings can be
  // compared through OutputKey rather than by the text of the path.
  std::map<std::string, std::vector<size_t>> byOutput;
  std::map<std::string, std::string> folders;
  for (size_t i = 0; i < items.size(); ++i)
    byOutput[OutputKey(items[i].out, &folders)].push_back(i);
  for (const auto& entry : byOutput) {
    const std::vector<size_t>& same = entry.second;
    // An output with a single input is no conflict, and its refusal stays empty.
    if (same.size() < 2) continue;
    // Each member of the group is refused with the names of the others: for a.pbm and a.ppm to
    // a.img, the first names a.ppm and the second a.pbm.
    for (size_t i : same) {
      std::string others;
      for (size_t j : same) {
        // The test is on the index, not the name, so a file given twice on the command line is
        // refused both times, each naming itself as the other.
        if (j != i) others += (others.empty() ? "" : ", ") + items[j].in;
      }
      items[i].refusal = "its output " + items[i].out + " is also the output of " + others +
                         "; none of them is converted";
    }
  }
}

// These two lists only choose what a search of a folder picks up; a file named directly is taken
// whatever its extension.
const std::vector<std::string> ImageExtensions = {".png", ".pbm", ".pgm", ".ppm", ".pnm"};
const std::vector<std::string> ImgExtensions = {".img"};
// The outputs an OUT name can ask for.
const std::string WrittenFormats =
    "IMG, PNG, PBM, PPM and PNM: name it .img, .png, .pbm, .ppm or .pnm";

// The options into ConvertOptions and BatchSettings; "" or the usage error.
std::string ReadOptions(const ParsedArgs& args, ConvertOptions* options, BatchSettings* settings,
                        std::string* outputDir, bool* recursive) {
  // Options are applied in the order that args holds them, so a repeated one overrides the earlier
  // value. The first bad value ends the loop with the structs partly filled, so the caller must
  // not go on after an error.
  for (const ParsedArgs::Option& option : args.options) {
    const std::string& name = option.name;
    const std::string& value = option.value;
    if (name == "to") {
      options->to = FormatFromName(value);
      // Unknown is also what options->to holds when --to is not given, so it must not get through
      // here as a choice. PGM is a format gemimg knows as input only.
      if (options->to == FileFormat::Unknown || options->to == FileFormat::Pgm) {
        return "--to takes img, png, pbm, ppm or pnm, not '" + value + "'";
      }
    } else if (name == "type") {
      // The type is checked here only as a word; whether it suits the direction of the conversion
      // is left to PointlessOption, once the output format is known.
      if (!ParseImgType(value, &options->type)) {
        return "--type takes bw, 16, 8bit, rgb, hicolor, ximg, ximg1, ximg2, ximg4, ximg8 or "
               "ximg24, not '" +
               value + "'";
      }
    } else if (name == "header") {
      // Compared as text, so "08" or "9 " is refused although it would read as a number.
      if (value != "8" && value != "9") return "--header takes 8 or 9, not '" + value + "'";
      options->headerWords = value == "8" ? 8 : 9;
    } else if (name == "dpi") {
      long dpi = 0;
      // ParseCount wants the whole text to be a number in the range: "300" passes, "300x" and "0"
      // do not. An inch is 25,400 micrometres, so the range runs from pixels of 25,400 micrometres
      // at 1 dpi down to 1 micrometre at 25400 dpi.
      if (!ParseCount(value, 1, 25400, &dpi))
        return "--dpi takes a whole number from 1 to 25400, not '" + value + "'";
      options->dpi = static_cast<int>(dpi);
    } else if (name == "compression") {
      long level = 0;
      // 0 is a level of its own (no compression), not a way to say that no level is given.
      if (!ParseCount(value, 0, 9, &level))
        return "--compression takes a level from 0 to 9, not '" + value + "'";
      options->compression = static_cast<int>(level);
    } else if (name == "background") {
      if (!ParseColour(value, &options->background)) {
        return "--background takes a colour as #rrggbb, rrggbb, white or black, not '" + value +
               "'";
      }
      // White given by name and the default white are the same colour; only this flag tells them
      // apart.
      options->backgroundGiven = true;
    } else if (name == "jobs") {
      long jobs = 0;
      // 0 is refused because a jobs value of 0 already means one a processor in BatchSettings.
      if (!ParseCount(value, 1, 1024, &jobs))
        return "--jobs takes a number from 1 to 1024, not '" + value + "'";
      settings->jobs = static_cast<unsigned>(jobs);
    } else if (name == "output-dir") {
      // An empty outputDir is how RunConvert knows that no folder was given, so an empty value
      // would otherwise be taken for a missing option.
      if (value.empty()) return "--output-dir needs a folder";
      *outputDir = value;
    } else if (name == "reduce") {
      // The options from here on, up to --json, are switches: being present sets them, and their
      // value is not looked at.
      options->reduce = true;
    } else if (name == "dither") {
      options->dither = true;
    } else if (name == "square") {
      options->square = true;
    } else if (name == "salvage") {
      options->salvage = true;
    } else if (name == "force") {
      options->force = true;
    } else if (name == "recursive") {
      *recursive = true;
    } else if (name == "json") {
      settings->json = true;
    }
  }
  // A name without a branch above falls through silently, so an option added to the table of the
  // registration needs its branch here too.
  return "";
}

// Takes its options by value because it settles the output format in its own copy. The checks run
// from the cheapest on, and all of them come before the cancel handler, the removal of old
// temporaries and the conversion, so a usage error leaves the disk as it was.
int ConvertOne(CommandContext& context, const std::string& in, const std::string& out,
               ConvertOptions options, const BatchSettings& settings) {
  if (IsDirectory(in)) return UsageError(Name, in + " is a folder (use --to FORMAT -r)");
  // Must be read before the next line overwrites options.to; afterwards a format given with --to
  // looks the same as one that OutputFormat worked out.
  const bool explicitFormat = options.to != FileFormat::Unknown;
  options.to = OutputFormat(out, options);
  // --to pgm was refused in ReadOptions already, so this catches an output named as PGM, such as
  // out.pgm.
  if (options.to == FileFormat::Pgm) {
    return UsageError(Name, "gemimg reads PGM but does not write it ('" + out + "'): it writes " +
                                WrittenFormats);
  }
  if (options.to == FileFormat::Unknown) {
    return UsageError(Name, "cannot tell the format of '" + out +
                                "' from its name: gemimg writes " + WrittenFormats +
                                ", or give --to FORMAT");
  }
  if (out == "-") {
    // The image and the JSON line would be mixed in one stream.
    if (settings.json)
      return UsageError(Name, "--json writes to standard output, which OUT - takes already");
    // Binary bytes go onto a terminal only when asked for by name.
    if (!explicitFormat && os::StandardOutputIsTerminal()) {
      return UsageError(Name, "standard output is a terminal: redirect it, or give --to FORMAT to "
                              "write the image there all the same");
    }
  }
  // Comes after options.to is settled, since whether an option does anything depends on the
  // direction of the conversion.
  if (std::string error = PointlessOption(options); !error.empty()) return UsageError(Name, error);
  // Installed before the conversion starts, so that an interrupt during it is seen as a request to
  // cancel and ends in the exit code chosen below.
  InstallCancelHandler();
  RemoveStaleTemporaries({out});
  KeepPngWriterThreads(false); // one file: none comes after it
  // No OutputGroup is passed, unlike in RunBatch, so the result is reported straight away.
  ConvertResult result = ConvertFile(*context.plugin, in, out, options);
  // Notes go to standard error because standard output may be carrying the image or the JSON line.
  if (!settings.quiet) {
    for (const std::string& note : result.notes) std::fprintf(stderr, "gemimg: %s\n", note.c_str());
  }
  // Errors are printed even with -q, which silences only the notes.
  if (!result.ok) {
    std::fprintf(stderr, "gemimg: %s\n", result.error.c_str());
  } else if (settings.verbose) {
    std::fprintf(stderr, "gemimg: %s -> %s\n", in == "-" ? "standard input" : in.c_str(),
                 out == "-" ? "standard output" : out.c_str());
  }
  if (settings.json) std::printf("%s\n", ConvertJson({in, out, ""}, &result).c_str());
  // The signal's exit code needs both a cancelled result and a request to cancel; any other
  // failure gives ExitFailed. An interrupt that comes after the file is converted still gives
  // ExitOk.
  if (!result.ok) return result.cancelled && CancelRequested() ? InterruptedExit() : ExitFailed;
  return ExitOk;
}

// Holds the choice between one file and many. In a batch, the operands are all checked and the
// whole item list is built before the first folder is made, so a bad name at the end of the line
// stops the run with nothing changed.
int RunConvert(CommandContext& context) {
  ConvertOptions options;
  BatchSettings settings;
  settings.verbose = context.verbose;
  settings.quiet = context.quiet;
  std::string outputDir;
  bool recursive = false;
  if (std::string error = ReadOptions(context.args, &options, &settings, &outputDir, &recursive);
      !error.empty()) {
    return UsageError(Name, error);
  }
  const std::vector<std::string>& names = context.args.operands;

  // "a.img b.png" is a single conversion, "--to png a.img b.img" a batch of two. -o and -r count
  // as batch on their own, so that leaving out --to gets a message about that and not about the
  // number of names.
  bool batch = options.to != FileFormat::Unknown || !outputDir.empty() || recursive;
  if (batch && options.to == FileFormat::Unknown)
    return UsageError(Name, "-o and -r need --to FORMAT");
  // "--to FORMAT IN -": one file to standard output.
  if (batch && names.size() == 2 && names[1] == "-" && outputDir.empty() && !recursive)
    batch = false;
  if (!batch) {
    // Applies also to "--to png a.img -", which was taken back out of batch mode above and has
    // exactly two names.
    if (names.size() != 2)
      return UsageError(Name, "give IN OUT, or --to FORMAT and the files to convert");
    return ConvertOne(context, names[0], names[1], options, settings);
  }

  if (names.empty()) return UsageError(Name, "name the files to convert");
  // The batch counterpart of the check in ConvertOne; here --to has given the format, so it can
  // run once for all files.
  if (std::string error = PointlessOption(options); !error.empty()) return UsageError(Name, error);
  const char* extension = FormatExtension(options.to);
  const bool toImg = options.to == FileFormat::Img;
  std::vector<BatchItem> items;
  for (const std::string& in : names) {
    // Standard input has no name from which an output could be named.
    if (in == "-")
      return UsageError(Name, "- (standard input) converts on its own: gemimg convert - OUT");
    // "--to png a.img out.png": an output named as if --to took IN OUT.
    if (!os::StatusOfPath(in).exists && FormatFromExtension(in) == options.to) {
      // Only a name that does not exist and has the output's extension gets this message. Any
      // other missing input becomes an item and fails on its own, while the rest convert.
      return UsageError(Name,
                        in +
                            " does not exist: with --to every file named is an input, and outputs "
                            "are named after them; to name the output, leave out --to (gemimg "
                            "convert IN " +
                            in + ")");
    }
    if (IsDirectory(in)) {
      if (!recursive)
        return UsageError(Name, in + " is a folder (add -r to convert what it holds)");
      std::vector<std::string> found;
      try {
        // The search looks for the opposite side of the conversion: picture files when writing
        // IMG, .img files otherwise. The names come back relative to the folder searched.
        found = FilesUnder(in, toImg ? ImageExtensions : ImgExtensions);
      } catch (const ImageError& e) {
        std::fprintf(stderr, "gemimg: %s\n", e.what());
        // A folder that cannot be searched ends the whole run, not as bad usage but as a failure;
        // nothing has been converted yet.
        return ExitFailed;
      }
      // Keeping the relative path keeps the layout: x/a.img found in pics becomes out/x/a.png with
      // -o out, and pics/x/a.png without it.
      std::string root = outputDir.empty() ? in : outputDir;
      for (const std::string& relative : found) {
        items.push_back(
            {JoinPath(in, relative), JoinPath(root, ReplaceExtension(relative, extension)), ""});
      }
      continue;
    }
    // A file named directly keeps only its base name under -o: pics/a.img goes to out/a.png, or
    // beside its input as pics/a.png. Files of one name from two folders can therefore meet in one
    // output, which RefuseSharedOutputs catches.
    std::string dir = outputDir.empty() ? DirectoryOf(in) : outputDir;
    items.push_back({in, JoinPath(dir, ReplaceExtension(BaseName(in), extension)), ""});
  }
  // A file named directly always adds an item, so this is reached only when all the names are
  // folders and none holds a matching file.
  if (items.empty()) {
    std::fprintf(stderr, "gemimg: no %s files found\n", toImg ? "PNG or netpbm" : ".img");
    return ExitFailed;
  }
  // Runs before the folders are made, so that items refused here do not cause a folder to be
  // created.
  RefuseSharedOutputs(items);
  // A folder that cannot be made fails the files bound there, once a
  // folder; the others still convert.
  std::vector<std::string> outputs, made;
  // Keeps the outcome for each folder already tried, with an empty string for success, so that
  // many files bound for one folder make a single attempt.
  std::map<std::string, std::string> folderErrors;
  for (BatchItem& item : items) {
    if (!item.refusal.empty()) continue;
    // An input that is not there (a pattern that matched nothing) fails
    // unread: no folder is made for it.
    if (!os::StatusOfPath(item.in).exists) continue;
    const std::string dir = DirectoryOf(item.out);
    auto folder = folderErrors.find(dir);
    if (folder == folderErrors.end()) {
      std::string error;
      try {
        // Collects the folders that MakeDirectories returns, for the removal of empty ones after
        // the batch.
        for (std::string& madeDir : MakeDirectories(dir)) made.push_back(std::move(madeDir));
      } catch (const ImageError& e) {
        error = e.what();
      }
      folder = folderErrors.emplace(dir, error).first;
    }
    if (!folder->second.empty()) {
      // Set for each item bound for the folder, the first and the later ones, so that RunBatch
      // reports them all as failed without trying to convert them.
      item.refusal = folder->second + "; " + item.out + " is not written";
      continue;
    }
    // Only outputs that may really be written are listed; refused items and missing inputs have
    // left the loop by now.
    outputs.push_back(item.out);
  }
  // Must come before RunBatch, whose conversions create temporaries of their own beside the same
  // outputs.
  RemoveStaleTemporaries(outputs);
  // The progress line is drawn on standard error, so that is the stream asked about; standard
  // output may be redirected without losing it.
  settings.progress = !settings.quiet && os::StandardErrorIsTerminal();
  // The status is kept in a variable because the folders can be tidied only after the last output
  // is in place or has failed.
  const int status = RunBatch(*context.plugin, items, options, settings);
  RemoveEmptyDirectories(made); // the folders made for outputs that all failed
  return status;
}

// Ties the help texts and the option table to RunConvert. In the table, a short form of 0 means
// there is none, and a null value name marks a switch. The long names must match the strings that
// ReadOptions compares, and the limits and defaults told in the help must be changed together with
// the checks there.
const Command registration(
    {"convert",
     "convert IMG to PNG/PBM/PPM/PNM and back, one file or many",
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
     "or to 16 pixels. A black-and-white image becomes a 1-bit grey PNG or a PBM; up to 256 "
     "colours "
     "a palette PNG; true colour an RGB PNG; PPM takes any; .pnm gives PBM for black and white and "
     "PPM otherwise. PAM files are not read (pamtopnm makes a PNM of one). A file that ends early "
     "or holds damaged data fails with where the read stopped, and nothing is written; with "
     "--salvage the rows read are written, the rest of the image blank (as zero image data gives "
     "it: white in black-and-white and 16-colour files, the palette's first colour in others, "
     "black in true colour), and the exit status is still 1.\n"
     "From IMG, the file's pixel size goes into the PNG (pHYs). Pixels that are not square (info "
     "shows their aspect ratio) stay so unless --square: the axis of the larger pixels then grows "
     "by repeating its rows or columns (nearest neighbour) until every pixel is as small as the "
     "smaller side; the image never shrinks.\n"
     "Writing IMG: by default the most widely read form that holds the picture exactly, with no "
     "change of colour: a picture of black and white (1-bit input, or only black and white "
     "pixels) becomes a standard black-and-white file and one of standard GEM colours a standard "
     "16-colour file, both with the 8-word header that FFmpeg, netpbm, the plug-in and gemimg all "
     "read (--header 9 writes them through the plug-in instead, byte for byte what a Windows host "
     "gets, which FFmpeg refuses); any other picture becomes an XIMG file with its own palette in "
     "1, 2, 4 or 8 "
     "planes, or 24-plane XIMG true colour above 256 colours, and gemimg says in one line which "
     "form it chose. --type chooses the form instead. --type 16 maps colours that are not "
     "standard onto the standard GEM palette (nearest colour), and gemimg says so, with the "
     "pixels it changes. --reduce (the 16 standard colours) and --type bw (black and white) "
     "reduce richer input, each pixel to its nearest or, with --dither, by Floyd-Steinberg error "
     "diffusion; gemimg says how many pixels changed. Transparent and partly transparent pixels "
     "of PNG input are composited over --background (white unless given), and gemimg says so "
     "once a file. The pixel size comes from --dpi, else from the input (PNG pHYs), else 72 dpi "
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
     "GEMIMG_STAGE_LIMIT bytes. OUT may be - for standard output, which is written as the "
     "conversion goes: a failure part way leaves what came before it, and the exit status says "
     "so. Standard output gets PNM unless --to says otherwise (PBM for black and white, PPM for "
     "colour, as netpbm's tools write), and an image goes onto a terminal only with --to.\n"
     "Outputs are written to a temporary file .NAME.gemimg-PID-XXXXXX beside them, flushed to the "
     "disk and renamed into place only when complete, and their folder is flushed after the "
     "rename (in a batch, once for a group of files, after the group's last rename and before "
     "any of them is reported as converted). An existing file is never overwritten without "
     "--force; one overwritten keeps its "
     "permissions; a directory or a file that is not a regular one is never replaced. Temporaries "
     "that a killed run left behind are removed by the next run that writes the same output.\n"
     "Ctrl-C, SIGINT or SIGTERM stops the conversion and the workers of a batch: temporaries are "
     "removed, finished outputs kept, the summary says interrupted, and the exit status is 130 "
     "(SIGINT) or 143 (SIGTERM).\n"
     "An option that does nothing for the conversion asked for (--type towards PNG, --square "
     "towards IMG, --salvage towards IMG, --header towards PNG) is bad usage.",
     "GEM IMG files of every variant (standard, XIMG, STTT, TIMG, 1 to 32 planes), or PNG and "
     "netpbm (PBM, PGM, PPM) files; - is standard input.",
     "one file a conversion (its temporary file beside it until complete), or standard output: "
     "IMG as standard files (8 header words, or the plug-in's 9 with --header 9) or as XIMG; "
     "notes, "
     "errors and the summary on standard error; with --json, one JSON object a file on standard "
     "output.",
     {
         {"to", 0, "FORMAT", "the output format: img, png, pbm, ppm or pnm"},
         {"output-dir", 'o', "DIR", "write the outputs into DIR (with --to)"},
         {"recursive", 'r', nullptr,
          "convert the files in the folders named, and in their folders (with --to)"},
         {"force", 'f', nullptr, "overwrite existing outputs"},
         {"jobs", 'j', "N", "convert N files at a time (default: one a processor)"},
         {"type", 0, "TYPE",
          "towards IMG: the form. Standard: bw (black and white; colours by their grey level) and "
          "16 (the standard 16 colours, each colour to its nearest). XIMG, with the picture's own "
          "colours: ximg (as few planes as they "
          "need, 24 above 256 colours), ximg1, ximg2, ximg4 and ximg8 (that many planes: refused "
          "when the colours do not fit) and ximg24 (true colour). The plug-in's own layouts, which "
          "other programs do not read as such: 8bit (grey levels, one byte a pixel), rgb and "
          "hicolor"},
         {"header", 0, "N",
          "towards IMG: the header length of standard files, 8 (the default, which every reader "
          "opens) or 9 (through the plug-in, its own bytes, which FFmpeg refuses); with bw, 16 or "
          "no --type"},
         {"reduce", 0, nullptr,
          "towards IMG: reduce richer input to the 16 standard colours, each pixel to its nearest"},
         {"dither", 0, nullptr,
          "with --reduce or --type bw: diffuse each pixel's error onto its neighbours "
          "(Floyd-Steinberg, rows alternating direction) instead of taking the nearest colour "
          "alone"},
         {"background", 0, "COLOUR",
          "towards IMG: the colour transparent pixels are composited over, as #rrggbb, rrggbb, "
          "white "
          "or black (default white)"},
         {"dpi", 0, "N", "towards IMG: the pixel size, in dots an inch, for both directions"},
         {"compression", 0, "N",
          "towards PNG: compress with zlib at level N, from 0 (none) to 9 (the smallest files: a "
          "few "
          "percent smaller than the default, and more than ten times slower on large images). "
          "Without it, gemimg's own fast encoder (zlib's level 6 for small images); gemimg.exe "
          "leaves compression to the system's encoder"},
         {"square", 0, nullptr,
          "from IMG: make the pixels square, growing the axis of the larger pixels (nearest "
          "neighbour); the pixel size written is the smaller side's"},
         {"salvage", 0, nullptr,
          "from IMG: when the read stops early, write the rows read and the rest blank (the exit "
          "status is still 1)"},
         {"json", 0, nullptr,
          "print one JSON object a file on standard output, one a line: input, output, status "
          "(converted, failed, interrupted, or not converted when an interrupt came first), "
          "bytesRead, bytesWritten, notes, and error when it failed"},
     },
     RunConvert});

} // namespace
