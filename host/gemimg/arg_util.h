// Small helpers for the commands' option parsing.
#pragma once

#include "gemimg/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Matches "--name VALUE", "--name=VALUE" and, with a short form, "-x VALUE".
// On a match without a value prints a usage error and sets *bad.
inline bool OptionValue(const std::vector<std::string>& args, size_t& i, const char* longName,
                        const char* shortName, const char* command, std::string* value,
                        bool* bad) {
  const std::string& arg = args[i];
  std::string prefix = std::string(longName) + "=";
  if (arg.compare(0, prefix.size(), prefix) == 0) {
    *value = arg.substr(prefix.size());
    return true;
  }
  if (arg != longName && !(shortName && arg == shortName)) return false;
  if (i + 1 >= args.size()) {
    std::fprintf(stderr, "gemimg %s: %s needs a value\n", command, arg.c_str());
    *bad = true;
    return true;
  }
  *value = args[++i];
  return true;
}

inline bool ParseCount(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end || v < low || v > high) return false;
  *out = v;
  return true;
}

inline int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "gemimg %s: %s (see gemimg %s --help)\n", command, message.c_str(), command);
  return ExitUsage;
}
