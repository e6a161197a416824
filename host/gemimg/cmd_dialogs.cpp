// gemimg about / gemimg props: the plug-in's two dialogs, shown as a host
// shows them. gemimg.exe shows the real boxes and waits for a person to close
// them; natively the stand-in's dialog manager draws the box on standard
// output and presses OK.
#include "gemimg/commands.h"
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
  // A C program starts in the "C" locale, which has no digit grouping; the empty name switches to
  // the one set in the user's environment.
  std::setlocale(LC_NUMERIC, "");
#ifdef LC_MEASUREMENT
  std::setlocale(LC_MEASUREMENT, "");
#endif
  // The hook has to be in place before the plug-in is asked for a box, so both commands call this
  // function ahead of their showDlg call. The lambda captures nothing and so stays valid after
  // this function returns. A box whose snapshot fails is not drawn.
  standin::SetDialogHook([](HWND box) {
    standin::DialogSnapshot shown;
    if (standin::SnapshotDialog(box, &shown)) {
      std::fputs(standin::RenderDialog(shown).c_str(), stdout);
      // Flushed at once so that the drawing keeps its place ahead of a reason written to standard
      // error later.
      std::fflush(stdout);
    }
  });
}
#endif

// The path as a Windows host puts it into filePath.
bool HostPath(const std::string& path, std::string* out) {
  // The strict comparison keeps one byte for the terminating zero: a field of N bytes takes a path
  // of at most N - 1. RunProps copies into the record without a check of its own and relies on
  // this one. The FileData inside sizeof is never built.
  return os::HostFilePath(path, out) && out->size() < sizeof(FileData{}.filePath);
}

// Zero, negative and unlisted results share the default words.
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
  // Both callers empty the log just before they show the box, so what is taken here was reported
  // during that call.
  std::vector<MiscReport> reports = TakeReports();
  std::printf("result: %d (%s)\n", result, ResultWords(result));
  // The result line goes to standard output even after a failure; the reason goes to standard
  // error.
  if (result <= 0) {
    std::fprintf(stderr, "gemimg: %s\n",
                 ReportReason(reports, "the box could not be shown").c_str());
  }
}

int RunAbout(CommandContext& context) {
  if (!context.args.operands.empty()) {
    return UsageError("about", "unexpected argument '" + context.args.operands[0] + "'");
  }
#ifndef _WIN32
  PrintBoxesAsShown();
#endif
  // Drops reports left from earlier work, which would otherwise be given as the reason for this
  // box's failure.
  TakeReports();
  int32_t result = context.plugin->showDlgFormatInfo(0, 0, 0);
  PrintDialogResult(result);
  return result > 0 ? ExitOk : ExitFailed;
}

// Frees a probed record as a host does: its palette first.
void FreeRecord(HGLOBAL record) {
  // The lock is needed to reach the palette field. If it fails, the palette step is skipped and
  // the block is still freed.
  if (auto* data = static_cast<FileData*>(GlobalLock(record))) {
    // The palette is a GDI object of its own that the record merely names, so freeing the block
    // would not delete it. Zero means there is none.
    if (data->palette) DeleteObject(FieldToHandle<HPALETTE>(data->palette));
    data->palette = 0;
    GlobalUnlock(record);
  }
  GlobalFree(record);
}

int RunProps(CommandContext& context) {
  const std::vector<std::string>& files = context.args.operands;
  if (files.empty()) return UsageError("props", "name the IMG file");
  if (files.size() > 1) return UsageError("props", "one file at a time ('" + files[1] + "')");
  const std::string& path = files[0];
  const int32_t prevEnabled = context.args.Has("prev") ? 1 : 0;
  const int32_t nextEnabled = context.args.Has("next") ? 1 : 0;
  std::string hostPath;
  // Done before the file is opened, so this return has no descriptor to close. PathExists picks
  // which of the two reasons is printed.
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
  // Closed before the result is looked at, which covers the failure return below as well.
  os::Close(fd);
  // 0 and -1 are the two failure values, each with its own fallback words; other values are taken
  // as a record handle, which this function must free.
  if (probed == 0 || probed == -1) {
    std::fprintf(stderr, "gemimg props: %s: %s\n", path.c_str(),
                 ReportReason(TakeReports(), probed == 0 ? "not an IMG file the plug-in reads"
                                                         : "the plug-in ran out of memory")
                     .c_str());
    return ExitFailed;
  }
  HGLOBAL record = FieldToHandle<HGLOBAL>(static_cast<uint32_t>(probed));
  if (auto* data = static_cast<FileData*>(GlobalLock(record))) {
    // Clearing the whole field removes any earlier content and, as HostPath has limited the
    // length, leaves a zero after the copied path.
    std::memset(data->filePath, 0, sizeof data->filePath);
    std::memcpy(data->filePath, hostPath.data(), hostPath.size());
    int64_t size = FileSizeOf(path);
    // The field has 32 bits: a size that cannot be found (negative) becomes 0, and a file of
    // 3,000,000,000 bytes is entered as 2147483647.
    data->fileSize = static_cast<int32_t>(size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : size);
    GlobalUnlock(record);
  }
#ifndef _WIN32
  PrintBoxesAsShown();
#endif
  // A second emptying, so that reports from the probe are not mistaken for the dialog's.
  TakeReports();
  int32_t result = context.plugin->showDlgFileData(0, 0, record, 0, prevEnabled, nextEnabled);
  // The record must outlive the box that shows it, so it is freed after the call returns, whatever
  // the result.
  FreeRecord(record);
  PrintDialogResult(result);
  return result > 0 ? ExitOk : ExitFailed;
}

const Command aboutCommand(
    {"about",
     "show the plug-in's format information box",
     "about",
     "Shows the plug-in's \"IMG Format Info\" box and prints the result it ended with. gemimg.exe "
     "shows the real box and waits until it is closed; the native gemimg draws the box on "
     "standard output and presses OK.",
     "nothing but the plug-in's own strings and dialog template.",
     "the box (natively drawn as text) and its result on standard output.",
     {},
     RunAbout});

// The option names here must match the strings RunProps passes to Has.
const Command propsCommand(
    {"props",
     "show the plug-in's properties box for an IMG file",
     "props FILE.img [--prev] [--next]",
     "Probes FILE.img through the plug-in and shows its \"Properties\" box for the record, with "
     "the absolute path and size of the file filled in as a host fills them, then prints the "
     "result: 1 closed, 2 previous file, 3 next file. Without --prev and --next the Prev and Next "
     "buttons are hidden. gemimg.exe shows the real box and waits until it is closed; the native "
     "gemimg draws the box on standard output (the path with drive Z: for the root, as under "
     "Wine) and presses OK.",
     "one GEM IMG file's header (the probe).",
     "the box (natively drawn as text) and its result on standard output; the plug-in's reason "
     "on standard error when the box cannot be shown.",
     {{"prev", 0, nullptr, "enable the Prev button"},
      {"next", 0, nullptr, "enable the Next button"}},
     RunProps});

} // namespace
