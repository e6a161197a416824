// gemimg check: reads each file through its reader (img_input.h) and says
// whether it is complete and sound, where a read stops, and whether bytes
// follow the image data. For the plug-in's files the end of the image data
// is found with the entry points alone: the shortest prefix of the file that
// still reads completely, to the same lines, found by a binary search over
// prefix lengths on a temporary copy; the host's reader says where it ends.
#include "gemimg/commands.h"
#include "gemimg/host_file.h"
#include "gemimg/img_input.h"
#include "gemimg/img_session.h"
#include "gemimg/json.h"
#include "gemimg/os.h"
#include "gemimg/report_log.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int64_t ProbeBytes = 18; // the probe reads nine header words

struct Digest {
  uint64_t hash = 1469598103934665603ull; // FNV-1a
  void Add(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  }
};

struct Reading {
  ReadOutcome outcome;
  uint64_t digest = 0;
};

template <typename Source>
Reading ReadAll(Source& source) {
  size_t rowBytes = RowBytes(source.Raster());
  Digest digest;
  Reading reading;
  reading.outcome = source.Read([&](uint32_t line, const uint8_t* data) {
    digest.Add(reinterpret_cast<const uint8_t*>(&line), sizeof line);
    digest.Add(data, rowBytes);
  });
  reading.digest = digest.hash;
  return reading;
}

// A copy of the first bytes of an input, made longer or shorter in place:
// a search over prefix lengths copies each byte about twice in all.
class Prefix {
public:
  explicit Prefix(InputFile& input) : input_(input.Descriptor()), fd_(os::CreateUnnamedFile()) {
    if (fd_ < 0) throw InputError("cannot make a file in " + os::TemporaryDirectory() + ": " + os::LastError());
  }
  ~Prefix() { os::Close(fd_); }
  int Descriptor() const { return fd_; }

  bool Resize(int64_t length) {
    if (length < length_) {
      if (!os::SetFileSize(fd_, length)) return false;
      length_ = length;
      return true;
    }
    if (!os::SeekTo(input_, length_) || !os::SeekTo(fd_, length_)) return false;
    char buffer[65536];
    while (length_ < length) {
      const int64_t want = std::min<int64_t>(length - length_, sizeof buffer);
      const int64_t got = os::Read(input_, buffer, static_cast<size_t>(want));
      if (got <= 0 || !os::WriteAll(fd_, buffer, static_cast<size_t>(got))) return false;
      length_ += got;
    }
    return true;
  }

private:
  int input_;
  int fd_;
  int64_t length_ = 0;
};

// The length of the image data plus header: the shortest prefix that reads
// to the same lines as the whole file. The read never looked past `read`
// bytes, so the prefix is no longer: a small image at the start of a huge
// file costs a small search.
int64_t ImageEnd(const Plugin& plugin, InputFile& input, int64_t read, uint64_t digest) {
  Prefix prefix(input);
  MuteReports(true);
  int64_t low = ProbeBytes, high = std::max(read, ProbeBytes); // a prefix of high bytes reads completely
  while (low < high) {
    if (os::Interrupted()) throw Interrupted();
    int64_t middle = low + (high - low) / 2;
    bool complete = false;
    if (prefix.Resize(middle)) {
      try {
        ImgSource source(plugin, prefix.Descriptor(), input.Name(), middle);
        Reading reading = ReadAll(source);
        complete = reading.outcome.complete && reading.digest == digest;
      } catch (const ImageError&) {
      }
    }
    if (complete) high = middle;
    else low = middle + 1;
  }
  TakeReports();
  MuteReports(false);
  return high;
}

// What check found of one file, for its line in words or in JSON.
struct Finding {
  enum Status { Sound, Damaged, Refused } status = Refused;
  ImgReader reader = ImgReader::Plugin;
  uint32_t width = 0, height = 0;
  int32_t dataType = 0;       // the plug-in's files
  std::string header;         // the others: their header kind
  uint32_t planes = 0;        // the others
  int64_t fileSize = 0;
  uint32_t linesRead = 0;
  std::string reason; // damaged or refused: why
  int64_t imageEnd = 0; // sound: the end of the image data
};

// Throws Interrupted.
Finding Check(const Plugin& plugin, const std::string& name) {
  Finding finding;
  try {
    InputFile input(name);
    ReadOutcome outcome;
    {
      ImgInput source(plugin, input);
      finding.fileSize = input.Size();
      finding.reader = source.Reader();
      finding.width = source.Raster().width;
      finding.height = source.Raster().height;
      if (source.Reader() == ImgReader::Plugin) {
        finding.dataType = source.PluginFacts().dataType;
        Reading reading = ReadAll(source);
        outcome = reading.outcome;
        const int64_t read = std::min(source.PluginOffset(), finding.fileSize);
        if (outcome.complete && !outcome.cancelled) {
          finding.imageEnd = ImageEnd(plugin, input, read < 0 ? finding.fileSize : read, reading.digest);
        }
      } else {
        // The host's reader says itself where the image data ends.
        finding.header = imgcodec::HeaderKindWords(source.Variant().header);
        finding.planes = source.Variant().planes;
        outcome = source.Read([](uint32_t, const uint8_t*) {});
        finding.imageEnd = static_cast<int64_t>(source.HostProgress().dataEnd);
      }
    }
    if (outcome.cancelled) throw Interrupted();
    finding.linesRead = outcome.lines;
    if (!outcome.complete) {
      finding.status = Finding::Damaged;
      finding.reason = outcome.reason;
    } else {
      finding.status = Finding::Sound;
    }
  } catch (const ImageError& e) {
    if (CancelRequested()) throw Interrupted();
    finding.status = Finding::Refused;
    finding.reason = e.what();
  }
  return finding;
}

// "black and white", or for the host's files "XIMG, 8 planes".
std::string Kind(const Finding& f) {
  if (f.reader == ImgReader::Plugin) return DataTypeWords(f.dataType);
  return f.header + ", " + std::to_string(f.planes) + (f.planes == 1 ? " plane" : " planes");
}

std::string Words(const std::string& shown, const Finding& f) {
  char text[200];
  switch (f.status) {
  case Finding::Damaged:
    std::snprintf(text, sizeof text, ": damaged: the read stopped at line %u of %u: ", f.linesRead, f.height);
    return shown + text + f.reason;
  case Finding::Refused: return shown + ": refused: " + f.reason;
  case Finding::Sound: break;
  }
  std::snprintf(text, sizeof text, ": sound (%u x %u, ", f.width, f.height);
  std::string line = shown + text + Kind(f) + ")";
  if (f.imageEnd < f.fileSize) {
    const long long extra = static_cast<long long>(f.fileSize - f.imageEnd);
    std::snprintf(text, sizeof text, "; %lld %s the image data, which ends at byte %lld", extra,
                  extra == 1 ? "byte follows" : "bytes follow", static_cast<long long>(f.imageEnd));
    line += text;
  }
  return line;
}

std::string Json(const std::string& shown, const Finding& f) {
  JsonObject object;
  object.Add("file", shown);
  object.Add("status", f.status == Finding::Sound ? "sound" : f.status == Finding::Damaged ? "damaged" : "refused");
  if (f.status != Finding::Refused) {
    object.Add("reader", f.reader == ImgReader::Plugin ? "plug-in" : "host");
    object.Add("width", f.width).Add("height", f.height);
    if (f.reader == ImgReader::Plugin) {
      object.Add("dataType", f.dataType).Add("dataTypeName", DataTypeWords(f.dataType));
    } else {
      object.Add("header", f.header).Add("planes", f.planes);
    }
    object.Add("fileSize", f.fileSize);
  }
  if (f.status == Finding::Sound) {
    object.Add("imageEnd", f.imageEnd).Add("trailingBytes", f.fileSize - f.imageEnd);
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
    {"check", "read IMG files whole and report their soundness", "check [--json] FILE.img...",
     "Reads each file whole, through the reader that reads it (the plug-in for standard "
     "black-and-white and 16-colour files, gemimg's own reader for every other GEM IMG file), and "
     "prints one line for it: sound, with its size and data type (or header kind and planes); "
     "damaged, with the line at which the read stopped out of the height and the reason; or "
     "refused, with the reason in words when the file is not an IMG file or a variant that cannot "
     "be read. For a sound file it also says whether bytes follow the image data: for the "
     "plug-in's files the end of the data is the shortest prefix of the file that still reads to "
     "the same lines, for the others where the records of the last row end. Trailing bytes alone "
     "do not make a file damaged. With -q only the files that are not sound get a line.\n"
     "The exit status is 1 when any file is damaged or refused.",
     "GEM IMG files of every variant, each read whole; - is standard input, and a FIFO or a "
     "device is copied first (at most GEMIMG_STAGE_LIMIT bytes) and gets the verdict the same "
     "bytes get as a file.",
     "one line a file on standard output, in words or, with --json, as a JSON object; nothing "
     "else.",
     {{"json", 0, nullptr,
       "print one JSON object a file, one a line: file, status (sound, damaged or refused); "
       "reader (plug-in or host), width, height and fileSize unless refused, with dataType and "
       "dataTypeName for the plug-in's files, header and planes for the others; imageEnd and "
       "trailingBytes when sound; linesRead when damaged; reason when damaged or refused"}},
     RunCheck});

} // namespace
