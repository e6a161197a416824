// gemimg: converts GEM IMG files through the IMG plug-in, as a host would.
#include "gemimg/commands.h"
#include "gemimg/help.h"
#include "gemimg/os.h"
#include "gemimg/report_log.h"
#include "gemimg/wildcards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

Command::Command(const CommandInfo& info) {
  auto& list = const_cast<std::vector<CommandInfo>&>(Commands());
  list.push_back(info);
  std::sort(list.begin(), list.end(), [](const CommandInfo& a, const CommandInfo& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
}

const std::vector<CommandInfo>& Commands() {
  static std::vector<CommandInfo> commands;
  return commands;
}

const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

namespace {

void Usage(FILE* out) {
  std::fputs("usage: gemimg [OPTIONS] COMMAND [OPTIONS] [ARGS]\n\n"
             "Reads, writes and checks GEM IMG bitmaps: standard files through the IMG plug-in,\n"
             "every other variant with gemimg's own reader and writer.\n\ncommands:\n",
             out);
  for (const CommandInfo& c : Commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fputs("\noptions:\n", out);
  PrintOptionLines(GlobalOptions(), out);
  PrintOptionLines(LeadingOptions(), out);
  std::fputs(
      "\nRun 'gemimg COMMAND --help' for a command's options, 'gemimg --man' for the manual.\n"
      "Exit status: 0 success, 1 a file failed, 2 bad usage, 130 or 143 interrupted.\n",
      out);
}

// -v and -q, wherever they stood; false when they contradict each other.
bool Chatter(const ParsedArgs& leading, const ParsedArgs& own, bool* verbose, bool* quiet) {
  *verbose = leading.Has("verbose") || own.Has("verbose");
  *quiet = leading.Has("quiet") || own.Has("quiet");
  return !(*verbose && *quiet);
}

// Whatever a command printed must have reached standard output: a full
// disk or a closed output is a failure of the command, exit status 1.
int Finished(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "gemimg: cannot write to standard output: %s\n", os::LastError().c_str());
    return status == ExitOk ? ExitFailed : status;
  }
  return status;
}

int Run(int argc, char** argv);

} // namespace

int main(int argc, char** argv) {
  os::GuardStandardDescriptors();
  // Same bytes on standard output and error as the native build.
  os::UseBinaryStandardStreams();
  ExpandWildcards(&argc, &argv);
  return Finished(Run(argc, argv));
}

namespace {

int Run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);

  // The options before the command's name.
  std::vector<OptionRow> leadingTable = GlobalOptions();
  leadingTable.insert(leadingTable.end(), LeadingOptions().begin(), LeadingOptions().end());
  ParsedArgs leading;
  ParseResult parsed = ParseArgs(args, leadingTable, &leading, true);
  std::vector<std::string>& rest = leading.operands;
  if (!rest.empty() && rest[0] == "help") { // "gemimg help [COMMAND]"
    parsed.help = true;
    rest.erase(rest.begin());
  }
  if (parsed.help) {
    const CommandInfo* command = rest.empty() ? nullptr : FindCommand(rest[0]);
    if (command) PrintCommandHelp(*command, stdout);
    else Usage(stdout);
    return ExitOk;
  }
  if (!parsed.ok) return UsageError(nullptr, parsed.error);
  if (leading.Has("man")) { // the manual page, from the same words as --help
    std::fputs(ManualPage().c_str(), stdout);
    return ExitOk;
  }
  if (leading.Has("version")) {
    std::string error;
    const Plugin* plugin = LoadPlugin(&error);
    std::printf("gemimg %s\nplug-in: %s\n", GEMIMG_VERSION,
                plugin ? PluginOrigin().c_str() : error.c_str());
    return ExitOk;
  }
  if (rest.empty()) {
    Usage(stderr);
    return ExitUsage;
  }
  const CommandInfo* command = FindCommand(rest[0]);
  if (!command) {
    std::fprintf(stderr, "gemimg: unknown command '%s' (see gemimg --help)\n", rest[0].c_str());
    return ExitUsage;
  }

  // The command's own options, and the global ones again.
  std::vector<OptionRow> table = command->options;
  table.insert(table.end(), GlobalOptions().begin(), GlobalOptions().end());
  CommandContext context{nullptr, {}, false, false};
  parsed = ParseArgs(std::vector<std::string>(rest.begin() + 1, rest.end()), table, &context.args);
  if (parsed.help) {
    PrintCommandHelp(*command, stdout);
    return ExitOk;
  }
  if (!parsed.ok) return UsageError(command->name, parsed.error);
  if (!Chatter(leading, context.args, &context.verbose, &context.quiet)) {
    return UsageError(command->name,
                      "-q (nothing but errors) and -v (detail) contradict each other");
  }
  std::string error;
  context.plugin = LoadPlugin(&error);
  if (!context.plugin) {
    std::fprintf(stderr, "gemimg: %s\n", error.c_str());
    return ExitFailed;
  }
  InstallReportSink(context.verbose);
  return command->run(context);
}

} // namespace
