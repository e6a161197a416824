// gemimg check: reads each file through its reader (img_input.h) and says
// whether it is complete and sound, where a read stops, and whether bytes
// follow the image data. For the plug-in's files the end of the image data
// is found with the entry points alone: the shortest prefix of the file that
// still reads completely, to the same lines, found by a binary search over
// prefix lengths on a temporary copy; the host's reader says where it ends.
#include "gemimg/arg_util.h"
#include "gemimg/commands.h"
#include "gemimg/help.h"
#include "gemimg/host_file.h"
#include "gemimg/img_input.h"
#include "gemimg/img_session.h"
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

// The kind of a file the plug-in does not read, in a few words: "XIMG, 8
// planes", "standard (8 words), 1 plane".
std::string HostKind(const imgvariant::Description& d) {
  return std::string(imgvariant::HeaderKindWords(d.header)) + ", " + std::to_string(d.planes) +
         (d.planes == 1 ? " plane" : " planes");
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

int RunCheck(CommandContext& context) {
  std::vector<std::string> files;
  bool endOfOptions = false;
  for (const std::string& arg : context.args) {
    if (!endOfOptions && arg == "--") endOfOptions = true;
    else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') return UsageError("check", "unknown option '" + arg + "'");
    else files.push_back(arg);
  }
  if (files.empty()) return UsageError("check", "name at least one IMG file");
  InstallCancelHandler();
  int status = ExitOk;
  for (const std::string& name : files) {
    std::string shown = name == "-" ? "standard input" : name;
    try {
      InputFile input(name);
      int64_t end = 0;
      int64_t size = input.Size();
      uint32_t width = 0, height = 0;
      std::string kind;
      ReadOutcome outcome;
      {
        ImgInput source(*context.plugin, input);
        size = input.Size();
        width = source.Raster().width;
        height = source.Raster().height;
        if (source.Reader() == ImgReader::Plugin) {
          kind = DataTypeWords(source.PluginFacts().dataType);
          Reading reading = ReadAll(source);
          outcome = reading.outcome;
          const int64_t read = std::min(source.PluginOffset(), size);
          if (outcome.complete) end = ImageEnd(*context.plugin, input, read < 0 ? size : read, reading.digest);
        } else {
          // The host's reader says itself where the image data ends.
          kind = HostKind(source.Variant());
          outcome = source.Read([](uint32_t, const uint8_t*) {});
          end = static_cast<int64_t>(source.HostProgress().dataEnd);
        }
      }
      if (outcome.cancelled) throw Interrupted();
      if (!outcome.complete) {
        status = ExitFailed;
        std::printf("%s: damaged: the read stopped at line %u of %u: %s\n", shown.c_str(),
                    outcome.lines, height, outcome.reason.c_str());
      } else {
        std::printf("%s: sound (%u x %u, %s)", shown.c_str(), width, height, kind.c_str());
        if (end < size) {
          long long extra = static_cast<long long>(size - end);
          std::printf("; %lld %s the image data, which ends at byte %lld", extra,
                      extra == 1 ? "byte follows" : "bytes follow", static_cast<long long>(end));
        }
        std::printf("\n");
      }
    } catch (const Interrupted&) {
      std::fflush(stdout);
      std::fprintf(stderr, "gemimg: %s: interrupted\n", shown.c_str());
      return InterruptedExit();
    } catch (const ImageError& e) {
      if (CancelRequested()) {
        std::fflush(stdout);
        std::fprintf(stderr, "gemimg: %s: interrupted\n", shown.c_str());
        return InterruptedExit();
      }
      status = ExitFailed;
      std::printf("%s: refused: %s\n", shown.c_str(), e.what());
    }
    std::fflush(stdout);
  }
  return status;
}

const Command registration({"check", "read IMG files whole and report their soundness", RunCheck});

const HelpEntry help({"check", "check FILE.img...",
                      "Reads each file whole, through the reader that reads it (the plug-in for "
                      "standard black-and-white and 16-colour files, gemimg's own reader for every "
                      "other GEM IMG file), and prints one line for it: sound, with its size and data "
                      "type (or header kind and planes); damaged, with the line at which the read "
                      "stopped out of the height and the reason; or refused, with the reason in words "
                      "when the file is not an IMG file or a variant that cannot be read. For a sound "
                      "file it also says whether bytes follow the image data: for the plug-in's files "
                      "the end of the data is the shortest prefix of the file that still reads to the "
                      "same lines, for the others where the records of the last row end. Trailing "
                      "bytes alone do not make a file damaged.\n"
                      "The exit status is 1 when any file is damaged or refused. FILE may be - for "
                      "standard input, or a FIFO or a device: it is copied first (at most "
                      "GEMIMG_STAGE_LIMIT bytes) and gets the verdict the same bytes get as a file.",
                      ""});

} // namespace
