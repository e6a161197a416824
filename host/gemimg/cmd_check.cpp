// gemimg check: reads each file through the plug-in and says whether it is
// complete and sound, where a read stops, and whether bytes follow the image
// data. The end of the image data is found with the entry points alone: the
// shortest prefix of the file that still reads completely, to the same
// lines, found by a binary search over prefix lengths on a temporary copy.
#include "gemimg/arg_util.h"
#include "gemimg/commands.h"
#include "gemimg/help.h"
#include "gemimg/host_file.h"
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

Reading ReadAll(ImgSource& source) {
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
      input.Stage([&](int fd, int64_t size) { ImgSource probe(*context.plugin, fd, name, size); });
      ImgFacts facts;
      Reading reading;
      int64_t read = 0;
      {
        const int fd = input.Descriptor();
        ImgSource source(*context.plugin, fd, name, input.Size());
        facts = source.Facts();
        reading = ReadAll(source);
        read = std::min(os::Offset(fd), facts.fileSize);
      }
      const ReadOutcome& outcome = reading.outcome;
      if (outcome.cancelled) throw Interrupted();
      if (!outcome.complete) {
        status = ExitFailed;
        std::printf("%s: damaged: the read stopped at line %u of %u: %s\n", shown.c_str(),
                    outcome.lines, facts.height, outcome.reason.c_str());
      } else {
        int64_t end = ImageEnd(*context.plugin, input, read < 0 ? facts.fileSize : read, reading.digest);
        std::printf("%s: sound (%u x %u, %s)", shown.c_str(), facts.width, facts.height,
                    DataTypeWords(facts.dataType));
        if (end < facts.fileSize) {
          long long extra = static_cast<long long>(facts.fileSize - end);
          std::printf("; %lld %s follow the image data, which ends at byte %lld", extra,
                      extra == 1 ? "byte" : "bytes", static_cast<long long>(end));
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

const Command registration({"check", "read IMG files through the plug-in and report their soundness",
                            RunCheck});

const HelpEntry help({"check", "check FILE.img...",
                      "Reads each file through the plug-in and prints one line for it: sound, with "
                      "its size and data type; damaged, with the line at which the read stopped out "
                      "of the height and the plug-in's reason; or refused, when the probe does not "
                      "take the file. For a sound file it also says whether bytes follow the image "
                      "data: the end of the data is the shortest prefix of the file that still reads "
                      "to the same lines. Trailing bytes alone do not make a file damaged.\n"
                      "The exit status is 1 when any file is damaged or refused. FILE may be - for "
                      "standard input, or a FIFO or a device: it is copied first (at most "
                      "GEMIMG_STAGE_LIMIT bytes) and gets the verdict the same bytes get as a file.",
                      ""});

} // namespace
