// gemimg: converts GEM IMG files through the IMG plug-in, as a host would.
#include "gemimg/commands.h"
#include "gemimg/help.h"
#include "gemimg/os.h"
#include "gemimg/report_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

Command::Command(const CommandInfo& info) {
  auto& list = const_cast<std::vector<CommandInfo>&>(Commands());
  list.push_back(info);
  std::sort(list.begin(), list.end(),
            [](const CommandInfo& a, const CommandInfo& b) { return std::strcmp(a.name, b.name) < 0; });
}

const std::vector<CommandInfo>& Commands() {
  static std::vector<CommandInfo> commands;
  return commands;
}

namespace {

void Usage(FILE* out) {
  std::fputs("usage: gemimg [-v] COMMAND [ARGS]\n\n"
             "Reads, writes and checks GEM IMG bitmaps: standard files through the IMG plug-in,\n"
             "every other variant with gemimg's own reader and writer.\n\ncommands:\n",
             out);
  for (const CommandInfo& c : Commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fputs("\noptions:\n", out);
  PrintOptionLines(GlobalOptions, out);
  std::fputs("\nRun 'gemimg COMMAND --help' for a command's options.\n"
             "Exit status: 0 success, 1 a file failed, 2 bad usage, 130 or 143 interrupted.\n",
             out);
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
  return Finished(Run(argc, argv));
}

namespace {

int Run(int argc, char** argv) {
  // -v may stand before or after the command name.
  bool verbose = false;
  std::vector<std::string> args;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!endOfOptions && (arg == "-v" || arg == "--verbose")) {
      verbose = true;
      continue;
    }
    if (arg == "--") endOfOptions = true;
    args.push_back(arg);
  }
  if (args.empty()) {
    Usage(stderr);
    return ExitUsage;
  }
  std::string name = args[0];
  args.erase(args.begin());
  if (name == "--help" || name == "-h" || name == "help") {
    if (!args.empty() && FindHelp(args[0])) {
      PrintCommandHelp(*FindHelp(args[0]), stdout);
    } else {
      Usage(stdout);
    }
    return ExitOk;
  }
  if (name == "--man") { // the manual page, from the same words as --help
    std::fputs(ManualPage().c_str(), stdout);
    return ExitOk;
  }
  if (name == "--version") {
    std::string error;
    const Plugin* plugin = LoadPlugin(&error);
    std::printf("gemimg %s\nplug-in: %s\n", GEMIMG_VERSION,
                plugin ? PluginOrigin().c_str() : error.c_str());
    return ExitOk;
  }
  const CommandInfo* command = nullptr;
  for (const CommandInfo& c : Commands()) {
    if (name == c.name) command = &c;
  }
  if (!command) {
    std::fprintf(stderr, "gemimg: unknown command '%s' (see gemimg --help)\n", name.c_str());
    return ExitUsage;
  }
  if (const CommandHelp* help = FindHelp(name); help && WantsHelp(args)) {
    PrintCommandHelp(*help, stdout);
    return ExitOk;
  }
  std::string error;
  const Plugin* plugin = LoadPlugin(&error);
  if (!plugin) {
    std::fprintf(stderr, "gemimg: %s\n", error.c_str());
    return ExitFailed;
  }
  InstallReportSink(verbose);
  CommandContext context{plugin, args, verbose};
  return command->run(context);
}

} // namespace
