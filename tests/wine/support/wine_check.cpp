/*
 * Counts passes and failures across a whole test program, prints a line per failure at once, and
 * turns the totals into its exit code.
 */
#include "wine_check.h"

namespace winecheck {
namespace {
int g_passed;
int g_failed;
} // namespace

void Record(bool ok, const char* file, int line, const std::string& what) {
  if (ok) {
    ++g_passed;
    return;
  }
  ++g_failed;
  std::printf("FAIL %s:%d: %s\n", file, line, what.c_str());
  std::fflush(stdout);
}

int Summary(const char* program) {
  std::printf("%s: %d passed, %d failed\n", program, g_passed, g_failed);
  std::fflush(stdout);
  return g_failed == 0 ? 0 : 1;
}
} // namespace winecheck
