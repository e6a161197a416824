// gemimg check: reads each file through the plug-in and says whether it is
// complete and sound, where a read stops, and whether bytes follow the image
// data. The end of the image data is found with the entry points alone: the
// shortest prefix of the file that still reads completely, to the same
// lines, found by a binary search over prefix lengths on temporary copies.
#include "gemimg/arg_util.h"
#include "gemimg/commands.h"
#include "gemimg/help.h"
#include "gemimg/host_file.h"
#include "gemimg/img_session.h"
#include "gemimg/report_log.h"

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

Reading ReadAll(const Plugin& plugin, const std::string& path, ImgFacts* facts) {
  ImgSource source(plugin, path);
  if (facts) *facts = source.Facts();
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

bool CopyPrefix(const std::string& from, const std::string& to, int64_t length) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = in ? std::fopen(to.c_str(), "wb") : nullptr;
  bool ok = in && out;
  char buffer[65536];
  while (ok && length > 0) {
    size_t want = length < static_cast<int64_t>(sizeof buffer) ? static_cast<size_t>(length) : sizeof buffer;
    size_t got = std::fread(buffer, 1, want, in);
    ok = got == want && std::fwrite(buffer, 1, got, out) == got;
    length -= static_cast<int64_t>(got);
  }
  if (out && std::fclose(out) != 0) ok = false;
  if (in) std::fclose(in);
  return ok;
}

// The length of the image data plus header: the shortest prefix that reads
// to the same lines as the whole file.
int64_t ImageEnd(const Plugin& plugin, const std::string& path, int64_t size, uint64_t digest) {
  TempFile temp = CreateTempFile("");
  CloseDescriptor(temp.fd);
  MuteReports(true);
  int64_t low = ProbeBytes, high = size; // a prefix of high bytes reads completely
  while (low < high) {
    int64_t middle = low + (high - low) / 2;
    bool complete = false;
    if (CopyPrefix(path, temp.path, middle)) {
      try {
        Reading reading = ReadAll(plugin, temp.path, nullptr);
        complete = reading.outcome.complete && reading.digest == digest;
      } catch (const ImageError&) {
      }
    }
    if (complete) high = middle;
    else low = middle + 1;
  }
  TakeReports();
  MuteReports(false);
  RemoveFile(temp.path);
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
    std::string buffered;
    try {
      std::string path = name;
      if (name == "-") path = buffered = CopyStandardInputToTemp();
      ImgFacts facts;
      Reading reading = ReadAll(*context.plugin, path, &facts);
      const ReadOutcome& outcome = reading.outcome;
      if (!outcome.complete) {
        status = ExitFailed;
        std::printf("%s: damaged: the read stopped at line %u of %u: %s\n", shown.c_str(),
                    outcome.lines, facts.height, outcome.reason.c_str());
      } else {
        int64_t end = ImageEnd(*context.plugin, path, facts.fileSize, reading.digest);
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
    RemoveFile(buffered);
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
