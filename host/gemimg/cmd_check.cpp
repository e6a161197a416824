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
  explicit Prefix(InputFile& input) : input_(input), temp_(CreateTempFile("")) {}
  ~Prefix() {
    os::Close(temp_.fd);
    os::RemoveFile(temp_.path);
  }
  int Descriptor() const { return temp_.fd; }
  const std::string& Path() const { return temp_.path; }

  bool Resize(int64_t length) {
    if (length < length_) {
      if (!os::SetFileSize(temp_.fd, length)) return false;
      length_ = length;
      return true;
    }
    if (!os::SeekTo(input_.Descriptor(), length_) || !os::SeekTo(temp_.fd, length_)) return false;
    char buffer[65536];
    while (length_ < length) {
      const int64_t want = std::min<int64_t>(length - length_, sizeof buffer);
      const int64_t got = os::Read(input_.Descriptor(), buffer, static_cast<size_t>(want));
      if (got <= 0 || !os::WriteAll(temp_.fd, buffer, static_cast<size_t>(got))) return false;
      length_ += got;
    }
    return true;
  }

private:
  InputFile& input_;
  TempFile temp_;
  int64_t length_ = 0;
};

// The length of the image data plus header: the shortest prefix that reads
// to the same lines as the whole file.
int64_t ImageEnd(const Plugin& plugin, InputFile& input, int64_t size, uint64_t digest) {
  Prefix prefix(input);
  MuteReports(true);
  int64_t low = ProbeBytes, high = size; // a prefix of high bytes reads completely
  while (low < high) {
    int64_t middle = low + (high - low) / 2;
    bool complete = false;
    if (prefix.Resize(middle)) {
      try {
        ImgSource source(plugin, prefix.Descriptor(), prefix.Path(), middle);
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
  int status = ExitOk;
  for (const std::string& name : files) {
    std::string shown = name == "-" ? "standard input" : name;
    try {
      InputFile input(name);
      ImgFacts facts;
      Reading reading;
      {
        ImgSource source(*context.plugin, input.Descriptor(), input.Path(), input.Size());
        facts = source.Facts();
        reading = ReadAll(source);
      }
      const ReadOutcome& outcome = reading.outcome;
      if (!outcome.complete) {
        status = ExitFailed;
        std::printf("%s: damaged: the read stopped at line %u of %u: %s\n", shown.c_str(),
                    outcome.lines, facts.height, outcome.reason.c_str());
      } else {
        int64_t end = ImageEnd(*context.plugin, input, facts.fileSize, reading.digest);
        std::printf("%s: sound (%u x %u, %s)", shown.c_str(), facts.width, facts.height,
                    DataTypeWords(facts.dataType));
        if (end < facts.fileSize) {
          long long extra = static_cast<long long>(facts.fileSize - end);
          std::printf("; %lld %s follow the image data, which ends at byte %lld", extra,
                      extra == 1 ? "byte" : "bytes", static_cast<long long>(end));
        }
        std::printf("\n");
      }
    } catch (const ImageError& e) {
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
                      "standard input.",
                      ""});

} // namespace
