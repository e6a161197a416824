// Running one conversion: IMG to PNG or netpbm through the plug-in's reader,
// or PNG/netpbm to IMG through its writer. What to write is chosen by
// PlanOutput (output_plan.h), rows are converted by row_convert.h; this is
// the job around them: opening, passes, the output's temporary file. The
// output appears only when it is complete.
#pragma once

#include "gemimg/output_plan.h"
#include "gemimg/plugin_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ConvertResult {
  bool ok = false;
  bool cancelled = false;
  std::string error;              // "FILE: reason", one line
  std::vector<std::string> notes; // warnings for the user, one line each
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
  bool held = false; // in an OutputGroup: the result comes from its Place()
};

class OutputFile;

// Outputs of a batch converted but not yet in place, put there together.
// A small file's conversion is mostly waiting for the disk: once for the
// file's bytes, once for its folder's entry. A group's files are written,
// then each is flushed to the disk and renamed into place, and then each
// folder that got names is flushed once: each file is still on the disk
// before it has its name, and every name is on the disk before its result
// is reported, but the waits are shared: the group's writes go to the disk
// together, and a folder is flushed once for all the names put there.
class OutputGroup {
public:
  OutputGroup();
  ~OutputGroup();
  OutputGroup(const OutputGroup&) = delete;
  OutputGroup& operator=(const OutputGroup&) = delete;

  bool Empty() const;
  // Whether to put the group in place now: it holds enough files or
  // bytes, or its first file has waited long enough.
  bool Due() const;
  // Puts every file held in place and flushes their folders; returns the
  // results, in the order the files came, each with its tag. A file that
  // cannot be put in place fails with the reason; when a folder's flush
  // fails, every file put there fails with the system's words.
  std::vector<std::pair<size_t, ConvertResult>> Place();

  struct Held;
  void Hold(size_t tag, std::unique_ptr<OutputFile> output, const ConvertResult& result,
            const std::string& shownOut);

private:
  std::vector<Held> held_;
  int64_t bytes_ = 0;
  double since_ = 0; // when the first file came, in seconds
};

// in and out may be "-" for standard input and output. With group (a
// batch), a converted output is held there, its result with it (under
// tag), until group->Place(): the result returned then says held.
ConvertResult ConvertFile(const Plugin& plugin, const std::string& in, const std::string& out,
                          const ConvertOptions& options, OutputGroup* group = nullptr,
                          size_t tag = 0);
