// Report collection and the interrupt flag.
#include "gemimg/report_log.h"

#include "gemimg/os.h"

#include <cstdio>

namespace {
// Gathers the plug-in's reports and turns them into words for the user, and passes interrupt
// queries on to the os layer. Once InstallReportSink has registered CollectReport, reports pile up
// in g_pending until TakeReports hands them over and leaves the list empty. ReportReason and
// ReportsWriteFailure then work on the list taken, not on the shared one.
std::vector<MiscReport> g_pending;
bool g_verbose = false;
bool g_muted = false;

// Stores a copy of the report whatever the flags say; muting silences only the verbose echo.
void VX_CDECL CollectReport(const MiscReport* report) {
  g_pending.push_back(*report);
  if (g_verbose && !g_muted) {
    std::fprintf(stderr, "gemimg: plug-in: %s (module %d, routine %d, site %d, message %d)\n",
                 report->text, report->moduleCode, report->routineNumber, report->siteNumber,
                 report->messageId);
  }
}
} // namespace

void InstallReportSink(bool verbose) {
  g_verbose = verbose;
  MiscSetReportSink(CollectReport);
}

std::vector<MiscReport> TakeReports() {
  std::vector<MiscReport> taken;
  // The swap empties the pending list, so the next call returns only reports that arrive after
  // this one.
  taken.swap(g_pending);
  MiscReportClear(); // the library's own log is not needed on top
  return taken;
}

namespace {
// Sites whose message alone does not say what happened: the decoder reports
// the end of the file and damaged records with the read-error message.
struct SiteWords {
  int32_t moduleCode, routineNumber, siteNumber;
  const char* words;
};
constexpr SiteWords kSiteWords[] = {
    {832, 7, 2, "the file ends before the image is complete"},
    {832, 7, 3, "a record runs past the end of its line: the data is damaged"},
    {832, 7, 4, "a pattern run is longer than the read buffer"},
};

// All three numbers must match; null means the message needs no further words.
const char* WordsFor(const MiscReport& r) {
  for (const SiteWords& s : kSiteWords) {
    if (s.moduleCode == r.moduleCode && s.routineNumber == r.routineNumber &&
        s.siteNumber == r.siteNumber) {
      return s.words;
    }
  }
  return nullptr;
}
} // namespace

std::string ReportReason(const std::vector<MiscReport>& reports, const std::string& fallback,
                         int64_t fileSize) {
  std::string reason;
  std::string last;
  for (const MiscReport& r : reports) {
    std::string text = r.text[0] ? r.text : "message " + std::to_string(r.messageId);
    const bool ended = r.moduleCode == 832 && r.routineNumber == 7 && r.siteNumber == 2;
    // A known size gives the more exact wording; a negative fileSize means it is unknown, and the
    // table's words for the same site serve instead.
    if (ended && fileSize >= 0) {
      text += " (the file ends after " + std::to_string(fileSize) +
              " bytes, before the image is complete)";
    } else if (const char* words = WordsFor(r)) {
      text += std::string(" (") + words + ")";
    }
    // Only neighbouring repeats are dropped: texts A, A, B, A come out as "A B A".
    if (text == last) continue;
    if (!reason.empty()) reason += " ";
    reason += text;
    last = text;
  }
  return reason.empty() ? fallback : reason;
}

bool ReportsWriteFailure(const std::vector<MiscReport>& reports) {
  constexpr int32_t MessageWriteError = 7022; // the string table's "File writing error."
  for (const MiscReport& r : reports) {
    if (r.messageId == MessageWriteError) return true;
  }
  return false;
}

void MuteReports(bool muted) { g_muted = muted; }

bool CancelRequested() { return os::InterruptSignal() != 0; }

void InstallCancelHandler() { os::InstallInterruptHandlers(); }

// The shell convention for a process ended by a signal: SIGINT, 2, gives 130. Without an interrupt
// the result would be 128, so it has meaning only once CancelRequested is true.
int InterruptedExit() { return 128 + os::InterruptSignal(); }
