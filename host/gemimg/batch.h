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
  bool quiet = false; // errors only: no notes, no summary
  bool progress = false;
  bool json = false; // one JSON object a file on standard output
};

// The JSON object of one file's conversion: input, output, status
// ("converted", "failed", "interrupted", or "not converted" for a file an
// interrupt kept from starting: result null), bytesRead, bytesWritten,
// notes (without the file's name in front), and error when it failed.
std::string ConvertJson(const BatchItem& item, const ConvertResult* result);

// Returns the exit code: 0 when every file converted, 1 otherwise, 128 and
// the signal's number after an interrupt.
int RunBatch(const Plugin& plugin, const std::vector<BatchItem>& items,
             const ConvertOptions& options, const BatchSettings& settings);
