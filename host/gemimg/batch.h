// Converting many files: in parallel worker processes natively (each keeps
// to the plug-in's one-transfer-at-a-time rule), one after another on
// Windows; progress on a terminal, a summary at the end.
#pragma once

#include "gemimg/convert_job.h"

#include <string>
#include <vector>

struct BatchItem {
  std::string in;
  std::string out;
  std::string refusal; // not empty: the item fails with this, unconverted
};

struct BatchSettings {
  unsigned jobs = 0; // 0: one a processor
  bool verbose = false;
  bool progress = false;
};

// Returns the exit code: 0 when every file converted, 1 otherwise, 128 and
// the signal's number after an interrupt.
int RunBatch(const Plugin& plugin, const std::vector<BatchItem>& items,
             const ConvertOptions& options, const BatchSettings& settings);
