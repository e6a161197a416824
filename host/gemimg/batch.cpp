// Batch conversion.
#include "gemimg/batch.h"

#include "gemimg/commands.h"
#include "gemimg/host_file.h"
#include "gemimg/os.h"
#include "gemimg/progress.h"
#include "gemimg/report_log.h"

#include <cstdio>
#include <cstring>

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

// A result as one worker message: the counts and flags, then the error and
// the notes, a line each.
struct WireResult {
  uint32_t ok;
  uint32_t cancelled;
  int64_t bytesIn;
  int64_t bytesOut;
};

std::string Wire(const ConvertResult& result) {
  WireResult head{result.ok ? 1u : 0u, result.cancelled ? 1u : 0u, result.bytesIn, result.bytesOut};
  std::string text = result.error;
  for (const std::string& note : result.notes) text += "\n" + note;
  return std::string(reinterpret_cast<const char*>(&head), sizeof head) + text;
}

ConvertResult Unwire(const std::string& message) {
  ConvertResult result;
  WireResult head{};
  if (message.size() < sizeof head) return result;
  std::memcpy(&head, message.data(), sizeof head);
  const std::string text = message.substr(sizeof head);
  result.ok = head.ok != 0;
  result.cancelled = head.cancelled != 0;
  result.bytesIn = head.bytesIn;
  result.bytesOut = head.bytesOut;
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

void Converted(size_t index, const ConvertResult& result, const std::vector<BatchItem>& items,
               std::vector<Outcome>& outcomes, Progress& progress, bool verbose) {
  outcomes[index].result = result;
  outcomes[index].reported = true;
  Announce(progress, items[index], result, verbose);
  progress.Advance(result.bytesIn);
}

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
  // Items refused before the start fail first; the others are converted.
  std::vector<size_t> work;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].refusal.empty()) {
      work.push_back(i);
      continue;
    }
    ConvertResult refused;
    refused.error = items[i].in + ": " + items[i].refusal;
    Converted(i, refused, items, outcomes, progress, settings.verbose);
  }
  unsigned jobs = settings.jobs ? settings.jobs : os::ProcessorCount();
  if (jobs > work.size()) jobs = static_cast<unsigned>(work.size());
  if (jobs <= 1) jobs = 0; // one file or one processor: no worker needed
  os::WorkerEvents events;
  events.finished = [&](size_t k, const std::string& message) {
    Converted(work[k], Unwire(message), items, outcomes, progress, settings.verbose);
  };
  events.lost = [&](size_t k, int worker, const std::string& how) {
    // Its temporary is named after it: the output, and the worker's id.
    const BatchItem& item = items[work[k]];
    RemoveTemporariesOf(item.out, worker);
    ConvertResult lost;
    lost.error = item.in + ": the worker converting it stopped (" + how + "); nothing written";
    Converted(work[k], lost, items, outcomes, progress, settings.verbose);
  };
  const bool inWorkers = os::RunInWorkers(
      work.size(), jobs,
      [&](size_t k) {
        const BatchItem& item = items[work[k]];
        return Wire(ConvertFile(plugin, item.in, item.out, options));
      },
      events);
  if (!inWorkers) { // one after another, here
    for (size_t k = 0; k < work.size() && !CancelRequested(); ++k) {
      const BatchItem& item = items[work[k]];
      Converted(work[k], ConvertFile(plugin, item.in, item.out, options), items, outcomes, progress,
                settings.verbose);
    }
  }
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
  if (interrupted) return InterruptedExit();
  return converted == items.size() ? ExitOk : ExitFailed;
}
