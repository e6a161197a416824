// gemimg: converts GEM IMG files through the IMG plug-in, as a host would.
#include "gemimg/commands.h"
#include "vx32misc_reports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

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

void VX_CDECL PrintReport(const MiscReport* report) {
  std::fprintf(stderr, "gemimg: plug-in: %s (%d, %d, %d, %d)\n", report->text,
               report->moduleCode, report->routineNumber, report->siteNumber, report->messageId);
}

void Usage(FILE* out) {
  std::fputs("usage: gemimg COMMAND [ARGS]\n\ncommands:\n", out);
  for (const CommandInfo& c : Commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fputs("\nRun 'gemimg COMMAND --help' for a command's options.\n", out);
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Same bytes on standard output as the native build.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc < 2) {
    Usage(stderr);
    return ExitUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(stdout);
    return ExitOk;
  }
  if (name == "--version") {
    std::printf("gemimg %s\n", GEMIMG_VERSION);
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
  std::string error;
  const Plugin* plugin = LoadPlugin(&error);
  if (!plugin) {
    std::fprintf(stderr, "gemimg: %s\n", error.c_str());
    return ExitFailed;
  }
  MiscSetReportSink(PrintReport);
  CommandContext context{plugin, std::vector<std::string>(argv + 2, argv + argc), false};
  return command->run(context);
}
