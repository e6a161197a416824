// gemimg about / gemimg props: the plug-in's two dialogs, shown as a host
// shows them. gemimg.exe shows the real boxes and waits for a person to close
// them; natively the stand-in's dialog manager draws the box on standard
// output and presses OK.
#include "gemimg/commands.h"
#include "gemimg/help.h"
#include "gemimg/host_file.h"
#include "gemimg/os.h"
#include "gemimg/report_log.h"

#include "plugin/file_data.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef _WIN32
#include "stand_in.h"

#include <clocale>
#endif

namespace {

#ifndef _WIN32
// Draws each box as it comes up, with the units and digit grouping of the
// user's locale (what the stand-in's profile answers from).
void PrintBoxesAsShown() {
  std::setlocale(LC_NUMERIC, "");
#ifdef LC_MEASUREMENT
  std::setlocale(LC_MEASUREMENT, "");
#endif
  standin::SetDialogHook([](HWND box) {
    standin::DialogSnapshot shown;
    if (standin::SnapshotDialog(box, &shown)) {
      std::fputs(standin::RenderDialog(shown).c_str(), stdout);
      std::fflush(stdout);
    }
  });
}
#endif

// The path as a Windows host puts it into filePath.
bool HostPath(const std::string& path, std::string* out) {
  return os::HostFilePath(path, out) && out->size() < sizeof(FileData{}.filePath);
}

const char* ResultWords(int32_t result) {
  switch (result) {
  case 1: return "closed";
  case 2: return "previous file";
  case 3: return "next file";
  default: return "the box could not be shown";
  }
}

// The result, and the plug-in's reason when the box did not come up.
void PrintDialogResult(int32_t result) {
  std::vector<MiscReport> reports = TakeReports();
  std::printf("result: %d (%s)\n", result, ResultWords(result));
  if (result <= 0) {
    std::fprintf(stderr, "gemimg: %s\n", ReportReason(reports, "the box could not be shown").c_str());
  }
}

int RunAbout(CommandContext& context) {
  if (WantsHelp(context.args)) {
    PrintCommandHelp(*FindHelp("about"), stdout);
    return ExitOk;
  }
  if (!context.args.empty()) {
    std::fprintf(stderr, "gemimg about: unexpected argument '%s'\n", context.args[0].c_str());
    return ExitUsage;
  }
#ifndef _WIN32
  PrintBoxesAsShown();
#endif
  TakeReports();
  int32_t result = context.plugin->showDlgFormatInfo(0, 0, 0);
  PrintDialogResult(result);
  return result > 0 ? ExitOk : ExitFailed;
}

// Frees a probed record as a host does: its palette first.
void FreeRecord(HGLOBAL record) {
  if (auto* data = static_cast<FileData*>(GlobalLock(record))) {
    if (data->palette) DeleteObject(FieldToHandle<HPALETTE>(data->palette));
    data->palette = 0;
    GlobalUnlock(record);
  }
  GlobalFree(record);
}

int RunProps(CommandContext& context) {
  if (WantsHelp(context.args)) {
    PrintCommandHelp(*FindHelp("props"), stdout);
    return ExitOk;
  }
  std::string path;
  int32_t prevEnabled = 0, nextEnabled = 0;
  for (const std::string& arg : context.args) {
    if (arg == "--prev") {
      prevEnabled = 1;
    } else if (arg == "--next") {
      nextEnabled = 1;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "gemimg props: unknown option '%s'\n", arg.c_str());
      return ExitUsage;
    } else if (path.empty()) {
      path = arg;
    } else {
      std::fprintf(stderr, "gemimg props: one file at a time ('%s')\n", arg.c_str());
      return ExitUsage;
    }
  }
  if (path.empty()) {
    std::fputs("usage: gemimg props FILE.img [--prev] [--next]\n", stderr);
    return ExitUsage;
  }
  std::string hostPath;
  if (!HostPath(path, &hostPath)) {
    std::fprintf(stderr, "gemimg props: %s: %s\n", path.c_str(),
                 PathExists(path) ? "path too long for the file record" : "no such file");
    return ExitFailed;
  }
  int fd = os::OpenForReading(path);
  if (fd < 0) {
    std::fprintf(stderr, "gemimg props: %s: %s\n", path.c_str(), os::LastError().c_str());
    return ExitFailed;
  }
  TakeReports();
  intptr_t probed = context.plugin->getFileData(os::PluginHandle(fd), 0, 0, 0);
  os::Close(fd);
  if (probed == 0 || probed == -1) {
    std::fprintf(stderr, "gemimg props: %s: %s\n", path.c_str(),
                 ReportReason(TakeReports(), probed == 0 ? "not an IMG file the plug-in reads"
                                                         : "the plug-in ran out of memory")
                     .c_str());
    return ExitFailed;
  }
  HGLOBAL record = FieldToHandle<HGLOBAL>(static_cast<uint32_t>(probed));
  if (auto* data = static_cast<FileData*>(GlobalLock(record))) {
    std::memset(data->filePath, 0, sizeof data->filePath);
    std::memcpy(data->filePath, hostPath.data(), hostPath.size());
    int64_t size = FileSizeOf(path);
    data->fileSize = static_cast<int32_t>(size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : size);
    GlobalUnlock(record);
  }
#ifndef _WIN32
  PrintBoxesAsShown();
#endif
  TakeReports();
  int32_t result = context.plugin->showDlgFileData(0, 0, record, 0, prevEnabled, nextEnabled);
  FreeRecord(record);
  PrintDialogResult(result);
  return result > 0 ? ExitOk : ExitFailed;
}

const Command aboutCommand({"about", "show the plug-in's format information box", RunAbout});
const Command propsCommand({"props", "show the plug-in's properties box for an IMG file", RunProps});

const HelpEntry aboutHelp({"about", "about",
                           "Shows the plug-in's \"IMG Format Info\" box and prints the result it "
                           "ended with. gemimg.exe shows the real box and waits until it is "
                           "closed; the native gemimg draws the box on standard output and "
                           "presses OK.",
                           ""});
const HelpEntry propsHelp({"props", "props FILE.img [--prev] [--next]",
                           "Probes FILE.img through the plug-in and shows its \"Properties\" box "
                           "for the record, with the absolute path and size of the file filled "
                           "in as a host fills them, then prints the result: 1 closed, 2 previous "
                           "file, 3 next file. Without --prev and --next the Prev and Next "
                           "buttons are hidden. gemimg.exe shows the real box and waits until it "
                           "is closed; the native gemimg draws the box on standard output "
                           "(the path with drive Z: for the root, as under Wine) and presses OK.",
                           "--prev\tenable the Prev button\n--next\tenable the Next button"});

} // namespace
