// Running one conversion: IMG to PNG or netpbm through the plug-in's reader,
// or PNG/netpbm to IMG through its writer. What to write is chosen by
// PlanOutput (output_plan.h), rows are converted by row_convert.h; this is
// the job around them: opening, passes, the output's temporary file. The
// output appears only when it is complete.
#pragma once

#include "gemimg/output_plan.h"
#include "gemimg/plugin_api.h"

#include <cstdint>
#include <string>
#include <vector>

struct ConvertResult {
  bool ok = false;
  bool cancelled = false;
  std::string error;              // "FILE: reason", one line
  std::vector<std::string> notes; // warnings for the user, one line each
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
};

// in and out may be "-" for standard input and output.
ConvertResult ConvertFile(const Plugin& plugin, const std::string& in, const std::string& out,
                          const ConvertOptions& options);
