// gemimg's commands. Each command lives in its own file and registers itself
// with a static Command; main() dispatches on the first argument.
#pragma once

#include "gemimg/plugin_api.h"

#include <string>
#include <vector>

struct CommandContext {
  const Plugin* plugin;
  std::vector<std::string> args; // the arguments after the command name
  bool verbose;
};

struct CommandInfo {
  const char* name;
  const char* summary; // one line for gemimg --help
  int (*run)(CommandContext& context);
};

// Registration at static initialisation; order of listing is by name.
struct Command {
  explicit Command(const CommandInfo& info);
};

const std::vector<CommandInfo>& Commands();

// Exit codes.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // a file failed
constexpr int ExitUsage = 2;  // bad usage
