// The plug-in's failure reports as gemimg shows them. Reports arrive through
// VX32MISC's sink and are kept until the command that caused them takes them
// to build its one line for the user; with -v each is also printed at once,
// with its numbers.
#pragma once

#include "vx32misc_reports.h"

#include <cstdint>
#include <string>
#include <vector>

void InstallReportSink(bool verbose);
// The reports since the last call, oldest first.
std::vector<MiscReport> TakeReports();
// The reports' texts in plain words (repeats dropped), or fallback when the
// plug-in said nothing. fileSize, when known (not -1), is the size of the
// file read: a file that ends early is then said to end there.
std::string ReportReason(const std::vector<MiscReport>& reports, const std::string& fallback,
                         int64_t fileSize = -1);
// Whether the plug-in reported a failed write ("File writing error.").
bool ReportsWriteFailure(const std::vector<MiscReport>& reports);
// While muted, reports are kept but not printed (trial reads of check).
void MuteReports(bool muted);

// Set from the interrupt handler; line callbacks then cancel the transfer.
bool CancelRequested();
void InstallCancelHandler();
// The exit status after an interrupt: 128 and the signal (130 for SIGINT,
// 143 for SIGTERM).
int InterruptedExit();
