// gemimg check: reads each file through its reader (img_input.h) and says
// whether it is complete and sound, where a read stops, whether records run
// over their plane lines, and whether bytes follow the image data (where
// the records of the last row end, as the walk of the records finds it for
// the plug-in's files and gemimg's own reader for the others).
#include "gemimg/commands.h"
#include "gemimg/host_file.h"
#include "gemimg/img_input.h"
#include "gemimg/img_session.h"
#include "gemimg/json.h"
#include "gemimg/report_log.h"

#include <cstdio>

namespace {

// What check found of one file, for its line in words or in JSON.
struct Finding {
  // Overrun: read to the end, but records run over the end of their plane
  // line, which a sound file never has; readers differ on such files
  // (gemimg and the plug-in clip or carry them differently, FFmpeg carries
  // them on), so the file is not called sound.
  enum Status { Sound, Overrun, Damaged, Refused } status = Refused;
  ImgFileFacts facts;
  uint32_t linesRead = 0;
  uint64_t clippedRecords = 0;
  std::string reason;    // damaged or refused: why
  int64_t imageEnd = -1; // read whole: the end of the image data (-1 unknown)
};

// Throws Interrupted.
Finding Check(const Plugin& plugin, const std::string& name) {
  Finding finding;
  try {
    InputFile input(name);
    ReadOutcome outcome;
    {
      ImgInput source(plugin, input);
      finding.facts = source.Facts();
      outcome = source.Read([](uint32_t, const uint8_t*) {});
      finding.imageEnd = source.Progress().dataEnd;
      finding.clippedRecords = source.Progress().clippedRecords;
    }
    if (outcome.cancelled) throw Interrupted();
    finding.linesRead = outcome.lines;
    if (!outcome.complete) {
      finding.status = Finding::Damaged;
      finding.reason = outcome.reason;
    } else {
      finding.status = finding.clippedRecords ? Finding::Overrun : Finding::Sound;
    }
  } catch (const ImageError& e) {
    if (CancelRequested()) throw Interrupted();
    finding.status = Finding::Refused;
    finding.reason = e.what();
  }
  return finding;
}

const char* StatusName(Finding::Status status) {
  switch (status) {
  case Finding::Sound: return "sound";
  case Finding::Overrun: return "overrun";
  case Finding::Damaged: return "damaged";
  case Finding::Refused: return "refused";
  }
  return "";
}

std::string Words(const std::string& shown, const Finding& f) {
  char text[200];
  const uint32_t width = f.facts.description.width, height = f.facts.description.height;
  switch (f.status) {
  case Finding::Damaged:
    std::snprintf(text, sizeof text, ": damaged: the read stopped at line %u of %u: ", f.linesRead,
                  height);
    return shown + text + f.reason;
  case Finding::Refused: return shown + ": refused: " + f.reason;
  case Finding::Overrun:
  case Finding::Sound: break;
  }
  std::string line = shown + ": " + StatusName(f.status);
  std::snprintf(text, sizeof text, " (%u x %u, ", width, height);
  line += text + ImgKindWords(f.facts) + ")";
  if (f.status == Finding::Overrun) {
    const unsigned long long n = f.clippedRecords;
    std::snprintf(
        text, sizeof text, ": %llu %s over the end of %s plane line%s, read clipped there", n,
        n == 1 ? "record runs" : "records run", n == 1 ? "its" : "their", n == 1 ? "" : "s");
    line += text;
  }
  if (f.imageEnd >= 0 && f.imageEnd < f.facts.fileSize) {
    const long long extra = static_cast<long long>(f.facts.fileSize - f.imageEnd);
    std::snprintf(text, sizeof text, "; %lld %s the image data, which ends at byte %lld", extra,
                  extra == 1 ? "byte follows" : "bytes follow", static_cast<long long>(f.imageEnd));
    line += text;
  }
  return line;
}

std::string Json(const std::string& shown, const Finding& f) {
  JsonObject object;
  const imgcodec::Description& d = f.facts.description;
  object.Add("file", shown);
  object.Add("status", StatusName(f.status));
  if (f.status != Finding::Refused) {
    object.Add("reader", ImgReaderName(f.facts.reader));
    object.Add("width", d.width).Add("height", d.height);
    if (f.facts.dataType)
      object.Add("dataType", f.facts.dataType).Add("dataTypeName", DataTypeWords(f.facts.dataType));
    object.Add("header", imgcodec::HeaderKindWords(d.header)).Add("planes", uint32_t{d.planes});
    object.Add("fileSize", f.facts.fileSize);
  }
  if (f.status == Finding::Sound || f.status == Finding::Overrun) {
    if (f.imageEnd >= 0)
      object.Add("imageEnd", f.imageEnd).Add("trailingBytes", f.facts.fileSize - f.imageEnd);
    else object.AddNull("imageEnd").AddNull("trailingBytes");
    if (f.status == Finding::Overrun)
      object.Add("clippedRecords", static_cast<int64_t>(f.clippedRecords));
  } else {
    if (f.status == Finding::Damaged) object.Add("linesRead", f.linesRead);
    object.Add("reason", f.reason);
  }
  return object.Text();
}

int RunCheck(CommandContext& context) {
  const std::vector<std::string>& files = context.args.operands;
  if (files.empty()) return UsageError("check", "name at least one IMG file");
  const bool json = context.args.Has("json");
  InstallCancelHandler();
  int status = ExitOk;
  for (const std::string& name : files) {
    const std::string shown = name == "-" ? "standard input" : name;
    Finding finding;
    try {
      finding = Check(*context.plugin, name);
    } catch (const Interrupted&) {
      std::fflush(stdout);
      std::fprintf(stderr, "gemimg: %s: interrupted\n", shown.c_str());
      return InterruptedExit();
    }
    if (finding.status != Finding::Sound) status = ExitFailed;
    // -q: only the files that are not sound.
    if (context.quiet && finding.status == Finding::Sound) continue;
    std::printf("%s\n", (json ? Json(shown, finding) : Words(shown, finding)).c_str());
    std::fflush(stdout);
  }
  return status;
}

const Command registration(
    {"check",
     "read IMG files whole and report their soundness",
     "check [--json] FILE.img...",
     "Reads each file whole, through the reader that reads it (the plug-in for the standard "
     "black-and-white and 16-colour files it reads right, gemimg's own reader for every other GEM "
     "IMG file, among them standard files padded to 16 pixels), and prints one line for it: "
     "sound, with its size and data type (or header kind and planes), the same whichever reader "
     "read it; overrun, when the file reads to its end but records run over the end of their "
     "plane line (readers differ on such files: gemimg clips them there), with how many; "
     "damaged, with the line at which the read stopped out of the height and the reason; or "
     "refused, with the reason in words when the file is not an IMG file or a variant that cannot "
     "be read. For a file read whole it also says whether bytes follow the image data: where the "
     "records of the last row end. Trailing bytes alone do not make a file damaged. With -q only "
     "the files that are not sound get a line.\n"
     "The exit status is 1 when any file is not sound (overrun, damaged or refused).",
     "GEM IMG files of every variant, each read whole; - is standard input, and a FIFO or a "
     "device is copied first (at most GEMIMG_STAGE_LIMIT bytes) and gets the verdict the same "
     "bytes get as a file.",
     "one line a file on standard output, in words or, with --json, as a JSON object; nothing "
     "else.",
     {{"json", 0, nullptr,
       "print one JSON object a file, one a line: file, status (sound, overrun, damaged or "
       "refused); reader (plug-in or gemimg: gemimg's own reader; earlier versions said host), "
       "width, height, header, planes and fileSize unless refused, with dataType and dataTypeName "
       "for the standard black-and-white and 16-colour files whichever reader read them; "
       "imageEnd and trailingBytes when read whole (null when unknown), clippedRecords when "
       "overrun; linesRead when damaged; reason when damaged or refused"}},
     RunCheck});

} // namespace
