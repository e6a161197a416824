// gemimg's commands. Each command lives in its own file and registers itself
// with a static Command: its words for --help and the manual page, its
// options, and the function that runs it; main() parses the options and
// dispatches on the first argument.
#pragma once

#include "gemimg/options.h"
#include "gemimg/plugin_api.h"

#include <string>
#include <vector>

struct CommandContext {
  const Plugin* plugin;
  ParsedArgs args; // the options and operands after the command name
  bool verbose;    // -v: detail, and every report of the plug-in
  bool quiet;      // -q: nothing but errors
};

struct CommandInfo {
  const char* name;
  const char* summary;            // one line for gemimg --help
  const char* synopsis;           // lines of "NAME ..." forms, '\n' between them
  const char* description;        // paragraphs, '\n' between them
  const char* reads;              // what it reads, one sentence
  const char* writes;             // what it writes and where, one sentence
  std::vector<OptionRow> options; // its own; the global ones come on top
  int (*run)(CommandContext& context);
};

// Registration at static initialisation; order of listing is by name.
struct Command {
  explicit Command(const CommandInfo& info);
};

const std::vector<CommandInfo>& Commands();
const CommandInfo* FindCommand(const std::string& name);

// Exit codes.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // a file failed
constexpr int ExitUsage = 2;  // bad usage
