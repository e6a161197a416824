// gemimg: converts GEM IMG files through the IMG plug-in, as a host would.
#include "gemimg/plugin_api.h"
#include "vx32misc_reports.h"

#include "plugin/format_info.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void VX_CDECL PrintReport(const MiscReport* report) {
  std::fprintf(stderr, "gemimg: plug-in: %s (%d, %d, %d, %d)\n", report->text,
               report->moduleCode, report->routineNumber, report->siteNumber, report->messageId);
}

int CmdFormats(const Plugin& plugin) {
  std::printf("formats: %d\n", plugin.getFileFmtNum());
  HGLOBAL handle = plugin.getFormatInfo();
  if (!handle) {
    std::fprintf(stderr, "gemimg: the plug-in gave no format descriptor\n");
    return 1;
  }
  const auto* info = static_cast<const FormatInfo*>(GlobalLock(handle));
  if (!info) {
    GlobalFree(handle);
    std::fprintf(stderr, "gemimg: cannot lock the format descriptor\n");
    return 1;
  }
  std::printf("name: %.48s\nextension: %.4s\nword 0: %u\nlong 80: %d\nsize: %u bytes\n",
              info->formatName, info->formatExtension, info->infoWord0, info->infoLong80,
              static_cast<unsigned>(GlobalSize(handle)));
  GlobalUnlock(handle);
  GlobalFree(handle);
  return 0;
}

void Usage(FILE* out) {
  std::fputs("usage: gemimg COMMAND [ARGS]\n"
             "\n"
             "commands:\n"
             "  formats    print the format count and descriptor the plug-in reports\n",
             out);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    Usage(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("gemimg %s\n", GEMIMG_VERSION);
    return 0;
  }
  std::string error;
  const Plugin* plugin = LoadPlugin(&error);
  if (!plugin) {
    std::fprintf(stderr, "gemimg: %s\n", error.c_str());
    return 1;
  }
  MiscSetReportSink(PrintReport);
  if (command == "formats") return CmdFormats(*plugin);
  std::fprintf(stderr, "gemimg: unknown command '%s' (see gemimg --help)\n", command.c_str());
  return 2;
}
