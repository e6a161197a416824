// Batch conversion.
#include "gemimg/batch.h"

#include "gemimg/commands.h"
#include "gemimg/host_file.h"
#include "gemimg/progress.h"
#include "gemimg/report_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <cerrno>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct Outcome {
  bool reported = false;
  ConvertResult result;
};

// What one file's end looks like to the user, as it happens.
void Announce(Progress& progress, const BatchItem& item, const ConvertResult& result,
              bool verbose) {
  for (const std::string& note : result.notes) progress.Print("gemimg: " + note);
  if (!result.ok && !result.cancelled) progress.Print("gemimg: " + result.error);
  if (result.ok && verbose) progress.Print("gemimg: " + item.in + " -> " + item.out);
}

#ifndef _WIN32

// A result travels from a worker to the parent as one write of at most
// PIPE_BUF bytes, so the results of several workers never interleave.
struct WireHeader {
  uint32_t index;
  uint32_t ok;
  uint32_t cancelled;
  uint32_t textLength;
  int64_t bytesIn;
  int64_t bytesOut;
};
constexpr size_t WireLimit = 4096;

void SendResult(int fd, uint32_t index, const ConvertResult& result) {
  std::string text = result.error;
  for (const std::string& note : result.notes) text += "\n" + note;
  size_t room = WireLimit - sizeof(WireHeader);
  if (text.size() > room) text.resize(room);
  WireHeader header{index, result.ok ? 1u : 0u, result.cancelled ? 1u : 0u,
                    static_cast<uint32_t>(text.size()), result.bytesIn, result.bytesOut};
  char buffer[WireLimit];
  std::memcpy(buffer, &header, sizeof header);
  std::memcpy(buffer + sizeof header, text.data(), text.size());
  size_t length = sizeof header + text.size();
  while (::write(fd, buffer, length) < 0 && errno == EINTR) {
  }
}

bool ReadExactly(int fd, void* buffer, size_t length) {
  auto* out = static_cast<char*>(buffer);
  while (length) {
    ssize_t got = ::read(fd, out, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

ConvertResult Unwire(const WireHeader& header, const std::string& text) {
  ConvertResult result;
  result.ok = header.ok != 0;
  result.cancelled = header.cancelled != 0;
  result.bytesIn = header.bytesIn;
  result.bytesOut = header.bytesOut;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (first) result.error = line;
    else result.notes.push_back(line);
    first = false;
    start = end + 1;
  }
  return result;
}

void RunWorkers(const Plugin& plugin, const std::vector<BatchItem>& items,
                const ConvertOptions& options, unsigned jobs, Progress& progress,
                std::vector<Outcome>& outcomes, bool verbose) {
  void* shared = ::mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int fds[2];
  if (shared == MAP_FAILED || ::pipe(fds) != 0) {
    if (shared != MAP_FAILED) ::munmap(shared, sizeof(std::atomic<uint32_t>));
    jobs = 0; // fall back to converting here
  }
  if (jobs == 0) {
    for (size_t i = 0; i < items.size() && !CancelRequested(); ++i) {
      outcomes[i].result = ConvertFile(plugin, items[i].in, items[i].out, options);
      outcomes[i].reported = true;
      Announce(progress, items[i], outcomes[i].result, verbose);
      progress.Advance(outcomes[i].result.bytesIn);
    }
    return;
  }
  auto* next = new (shared) std::atomic<uint32_t>(0);
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<pid_t> workers;
  for (unsigned w = 0; w < jobs; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      for (;;) {
        if (CancelRequested()) break;
        uint32_t index = next->fetch_add(1);
        if (index >= items.size()) break;
        ConvertResult result = ConvertFile(plugin, items[index].in, items[index].out, options);
        SendResult(fds[1], index, result);
      }
      ::_exit(0);
    }
    if (pid > 0) workers.push_back(pid);
  }
  ::close(fds[1]);
  if (workers.empty()) {
    ::close(fds[0]);
    ::munmap(shared, sizeof(std::atomic<uint32_t>));
    RunWorkers(plugin, items, options, 0, progress, outcomes, verbose);
    return;
  }
  WireHeader header;
  while (ReadExactly(fds[0], &header, sizeof header)) {
    std::string text(header.textLength, '\0');
    if (header.textLength && !ReadExactly(fds[0], text.data(), text.size())) break;
    if (header.index >= items.size()) continue;
    Outcome& outcome = outcomes[header.index];
    outcome.result = Unwire(header, text);
    outcome.reported = true;
    Announce(progress, items[header.index], outcome.result, verbose);
    progress.Advance(outcome.result.bytesIn);
  }
  ::close(fds[0]);
  for (pid_t pid : workers) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::munmap(shared, sizeof(std::atomic<uint32_t>));
}

#endif

} // namespace

int RunBatch(const Plugin& plugin, const std::vector<BatchItem>& items,
             const ConvertOptions& options, const BatchSettings& settings) {
  int64_t totalBytes = 0;
  for (const BatchItem& item : items) {
    int64_t size = FileSizeOf(item.in);
    if (size > 0) totalBytes += size;
  }
  std::vector<Outcome> outcomes(items.size());
  Progress progress(settings.progress, items.size(), totalBytes);
  InstallCancelHandler();
#ifdef _WIN32
  for (size_t i = 0; i < items.size() && !CancelRequested(); ++i) {
    outcomes[i].result = ConvertFile(plugin, items[i].in, items[i].out, options);
    outcomes[i].reported = true;
    Announce(progress, items[i], outcomes[i].result, settings.verbose);
    progress.Advance(outcomes[i].result.bytesIn);
  }
#else
  unsigned jobs = settings.jobs ? settings.jobs : ProcessorCount();
  if (jobs > items.size()) jobs = static_cast<unsigned>(items.size());
  if (jobs <= 1) jobs = 0; // one file or one processor: no worker needed
  RunWorkers(plugin, items, options, jobs, progress, outcomes, settings.verbose);
#endif
  progress.Finish();

  size_t converted = 0;
  int64_t bytesIn = 0, bytesOut = 0;
  std::vector<std::string> failed;
  bool interrupted = CancelRequested();
  for (size_t i = 0; i < items.size(); ++i) {
    const Outcome& o = outcomes[i];
    if (o.reported && o.result.ok) {
      ++converted;
      bytesIn += o.result.bytesIn;
      bytesOut += o.result.bytesOut;
      continue;
    }
    if (!o.reported && !interrupted) {
      std::fprintf(stderr, "gemimg: %s: the worker converting it stopped unexpectedly\n",
                   items[i].in.c_str());
    }
    if (o.reported || !interrupted) failed.push_back(items[i].in);
  }
  std::fprintf(stderr, "gemimg: converted %zu of %zu files (%s read, %s written) in %.1f s%s\n",
               converted, items.size(), HumanBytes(static_cast<double>(bytesIn)).c_str(),
               HumanBytes(static_cast<double>(bytesOut)).c_str(), progress.Seconds(),
               interrupted ? "; interrupted" : "");
  if (!failed.empty()) {
    std::fprintf(stderr, "gemimg: %zu failed:\n", failed.size());
    for (const std::string& name : failed) std::fprintf(stderr, "  %s\n", name.c_str());
  }
  return converted == items.size() ? ExitOk : ExitFailed;
}
