// A test that cannot run on this machine is reported as skipped, never as
// passed: the programs' main (support/test_main.cpp) exits 77 when a test
// skipped and none failed, and ctest shows the program as skipped. A tool
// that ./run setup installs is never missing in CI: there (CI=true) its
// absence fails the test instead of skipping it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace testskip {

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// The tools of the list that are not on PATH, as "a, b", or "".
inline std::string Missing(std::initializer_list<const char*> tools) {
  std::string missing;
  for (const char* tool : tools)
    if (!HaveTool(tool)) missing += (missing.empty() ? "" : ", ") + std::string(tool);
  return missing;
}

} // namespace testskip

// Skips the test (fails it under CI=true): a tool ./run setup installs is missing.
#define SKIP_FOR_MISSING_TOOL(what)                                                                \
  do {                                                                                             \
    if (::testskip::InCi()) {                                                                      \
      GTEST_FAIL() << (what) << " not installed; ./run setup installs it, so under CI=true this "  \
                   << "is a failure";                                                              \
    } else {                                                                                       \
      GTEST_SKIP() << (what) << " not installed";                                                  \
    }                                                                                              \
  } while (0)

// NEED_TOOLS("ffmpeg", "gemtopnm"): the test goes on only when all are on PATH.
#define NEED_TOOLS(...)                                                                            \
  do {                                                                                             \
    const std::string missing_tools_ = ::testskip::Missing({__VA_ARGS__});                         \
    if (!missing_tools_.empty()) SKIP_FOR_MISSING_TOOL(missing_tools_);                            \
  } while (0)
