// Batch conversion.
#include "gemimg/batch.h"

#include "gemimg/commands.h"
#include "gemimg/host_file.h"
#include "gemimg/json.h"
#include "gemimg/os.h"
#if !defined(_WIN32)
#include "gemimg/png_deflate.h"
#endif
#include "gemimg/progress.h"
#include "gemimg/report_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Converts a list of items and turns the results into messages, a summary, JSON lines and an exit
// code. RunBatch first fails the refused items, then hands the rest to worker processes or
// converts them here, one after another. Results from a refusal, a worker's message, a lost worker
// or this process all end in Converted, which stores them in outcomes and announces them. Two
// numberings meet here: k counts in work, the files to convert, while outcomes, stream and items
// share the item's own index, work[k].
struct Outcome {
  bool reported = false;
  ConvertResult result;
};

// What one file's end looks like to the user, as it happens.
void Announce(Progress& progress, const BatchItem& item, const ConvertResult& result,
              const BatchSettings& settings) {
  if (!settings.quiet) {
    for (const std::string& note : result.notes) progress.Print("gemimg: " + note);
  }
  // A cancelled file gets no error line; the end of the summary tells of the interrupt instead.
  if (!result.ok && !result.cancelled) progress.Print("gemimg: " + result.error);
  if (result.ok && settings.verbose) progress.Print("gemimg: " + item.in + " -> " + item.out);
}

std::string Shown(const std::string& name, const char* standard) {
  return name == "-" ? standard : name;
}

// A result as one worker message: the counts and flags, then the error and
// the notes, a line each.
struct WireResult {
  // Two 32-bit flags before two 64-bit counts leave no padding, so Wire can copy the 24 bytes as
  // they lie in memory. A field added here must keep that and be set in both Wire and Unwire.
  uint32_t ok;
  uint32_t cancelled;
  int64_t bytesIn;
  int64_t bytesOut;
};

// The error comes first even when it is empty, so that Unwire can tell it from the notes by
// position. A newline ends each part, so an error or a note must not hold one itself.
std::string Wire(const ConvertResult& result) {
  WireResult head{result.ok ? 1u : 0u, result.cancelled ? 1u : 0u, result.bytesIn, result.bytesOut};
  std::string text = result.error;
  for (const std::string& note : result.notes) text += "\n" + note;
  return std::string(reinterpret_cast<const char*>(&head), sizeof head) + text;
}

ConvertResult Unwire(const std::string& message) {
  ConvertResult result;
  WireResult head{};
  // A message too short for the head gives a default result rather than a read past its end.
  if (message.size() < sizeof head) return result;
  std::memcpy(&head, message.data(), sizeof head);
  const std::string text = message.substr(sizeof head);
  result.ok = head.ok != 0;
  result.cancelled = head.cancelled != 0;
  result.bytesIn = head.bytesIn;
  result.bytesOut = head.bytesOut;
  size_t start = 0;
  bool first = true;
  // The comparison is <= so that empty text still makes one pass, for the empty error, and an
  // empty last note is kept. With "e\nn" the passes start at 0 and 2; start then becomes 4, past
  // the size of 3, and the loop ends.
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

// Takes the index in items, not the k of the work list; callers translate with work[k] first.
void Converted(size_t index, const ConvertResult& result, const std::vector<BatchItem>& items,
               std::vector<Outcome>& outcomes, Progress& progress, const BatchSettings& settings) {
  outcomes[index].result = result;
  outcomes[index].reported = true;
  Announce(progress, items[index], result, settings);
  progress.Advance(result.bytesIn);
}

} // namespace

std::string ConvertJson(const BatchItem& item, const ConvertResult* result) {
  JsonObject object;
  const std::string in = Shown(item.in, "standard input");
  object.Add("input", in).Add("output", Shown(item.out, "standard output"));
  if (!result) return object.Add("status", "not converted").Text();
  object.Add("status", result->ok ? "converted" : result->cancelled ? "interrupted" : "failed");
  // Bytes counted before a failure are not reported as written.
  object.Add("bytesRead", result->bytesIn)
      .Add("bytesWritten", result->ok ? result->bytesOut : int64_t{0});
  std::vector<std::string> notes;
  // The object names its input already, so "a.img: some note" becomes "some note"; a note without
  // that start is kept whole.
  for (const std::string& note : result->notes) {
    const std::string prefix = in + ": ";
    notes.push_back(note.compare(0, prefix.size(), prefix) == 0 ? note.substr(prefix.size())
                                                                : note);
  }
  object.Add("notes", notes);
  if (!result->ok)
    object.Add("error", result->cancelled ? std::string("interrupted") : result->error);
  return object.Text();
}

int RunBatch(const Plugin& plugin, const std::vector<BatchItem>& items,
             const ConvertOptions& options, const BatchSettings& settings) {
  int64_t totalBytes = 0;
  std::vector<bool> stream(items.size()); // an input that is not a regular file
  for (size_t i = 0; i < items.size(); ++i) {
    const os::FileStatus status = os::StatusOfPath(items[i].in);
    // Only sizes above zero count towards the progress total.
    if (status.size > 0) totalBytes += status.size;
    stream[i] = status.exists && !status.regular;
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
    Converted(i, refused, items, outcomes, progress, settings);
  }
  // With --jobs unset, 8 processors and 3 files give 3 jobs; a single file gives 1, which becomes
  // 0 below, as does an empty work list.
  unsigned jobs = settings.jobs ? settings.jobs : os::ProcessorCount();
  if (jobs > work.size()) jobs = static_cast<unsigned>(work.size());
  if (jobs <= 1) jobs = 0; // one file or one processor: no worker needed
#if !defined(_WIN32)
  // Each worker process codes its PNG files on its share of the processors.
  if (jobs > 1) SetDeflateThreadBudget(std::max(1u, os::ProcessorCount() / jobs));
#endif
  os::WorkerEvents events;
  // If item 0 was refused, work is {1, 2} and k = 0 means items[1].
  events.finished = [&](size_t k, const std::string& message) {
    Converted(work[k], Unwire(message), items, outcomes, progress, settings);
  };
  events.lost = [&](size_t k, int worker, const std::string& how) {
    // Its temporary is named after it: the output, and the worker's id.
    const BatchItem& item = items[work[k]];
    RemoveTemporariesOf(item.out, worker);
    ConvertResult lost;
    lost.error = item.in + ": the worker converting it stopped (" + how + "); nothing written";
    Converted(work[k], lost, items, outcomes, progress, settings);
  };
  // Outputs are put in place in groups (OutputGroup): a worker's group, or
  // this process's, is placed when it is due, before an input that is a
  // stream (which may keep the next conversion waiting), and at the end.
  OutputGroup group;
  // reply(k, result) for each file whose result is known.
  auto convert = [&](size_t k, const std::function<void(size_t, const ConvertResult&)>& reply) {
    auto place = [&] {
      // Place answers for files converted earlier too, so the reply goes to the k stored with each
      // result, not to the k being converted.
      for (const auto& [placed, result] : group.Place()) reply(placed, result);
    };
    if (stream[work[k]] && !group.Empty()) place();
    const BatchItem& item = items[work[k]];
    ConvertResult result = ConvertFile(plugin, item.in, item.out, options, &group, k);
    // A held result waits in the group and is replied to from Place; replying here as well would
    // report the file twice, the first time before its output is in place.
    if (!result.held) reply(k, result);
    if (group.Due()) place();
  };
  // The returned function keeps only a reference to reply, so it must not outlive the task call
  // that it is made for.
  auto wire = [](const os::TaskReply& reply) {
    return [&reply](size_t k, const ConvertResult& result) { reply(k, Wire(result)); };
  };
  os::WorkerTasks tasks;
  tasks.run = [&](size_t k, const os::TaskReply& reply) { convert(k, wire(reply)); };
  tasks.finish = [&](const os::TaskReply& reply) {
    for (const auto& [k, result] : group.Place()) reply(k, Wire(result));
  };
  const bool inWorkers = os::RunInWorkers(work.size(), jobs, tasks, events);
  if (!inWorkers) { // one after another, here
    auto report = [&](size_t k, const ConvertResult& result) {
      Converted(work[k], result, items, outcomes, progress, settings);
    };
    // A cancel is looked for between files. Those not started stay unreported, which later reads
    // as "not converted".
    for (size_t k = 0; k < work.size() && !CancelRequested(); ++k) convert(k, report);
    // Finished outputs are kept on an interrupt too.
    for (const auto& [k, result] : group.Place()) report(k, result);
  }
  progress.Finish();

  size_t converted = 0;
  int64_t bytesIn = 0, bytesOut = 0;
  std::vector<std::string> failed;
  // Read once, so that the failure list, the JSON, the summary and the exit code agree even if a
  // signal arrives while they are written.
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
    // A file that an interrupt kept from reporting is neither converted nor failed, so the two
    // counts may add up to less than the number of items.
    if (o.reported || !interrupted) failed.push_back(items[i].in);
  }
  if (settings.json) {
    for (size_t i = 0; i < items.size(); ++i) {
      ConvertResult lost; // a worker that died without a word
      lost.error = items[i].in + ": the worker converting it stopped unexpectedly";
      const Outcome& o = outcomes[i];
      // A null result gives "not converted"; without an interrupt, an unreported file gets the
      // lost worker's error instead.
      const ConvertResult* result = o.reported ? &o.result : interrupted ? nullptr : &lost;
      std::printf("%s\n", ConvertJson(items[i], result).c_str());
    }
    std::fflush(stdout);
  }
  if (!settings.quiet) {
    std::fprintf(stderr, "gemimg: converted %zu of %zu files (%s read, %s written) in %.1f s%s\n",
                 converted, items.size(), HumanBytes(static_cast<double>(bytesIn)).c_str(),
                 HumanBytes(static_cast<double>(bytesOut)).c_str(), progress.Seconds(),
                 interrupted ? "; interrupted" : "");
    if (!failed.empty()) {
      std::fprintf(stderr, "gemimg: %zu failed:\n", failed.size());
      for (const std::string& name : failed) std::fprintf(stderr, "  %s\n", name.c_str());
    }
  }
  if (interrupted) return InterruptedExit();
  return converted == items.size() ? ExitOk : ExitFailed;
}
