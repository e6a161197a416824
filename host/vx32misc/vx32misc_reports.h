// The report log of our VX32MISC: every MiscShowError call is kept so that
// hosts can show it and tests can read it back.
#pragma once

#include "platform/platform.h"

#include <cstdint>

struct MiscReport {
  int32_t moduleCode;
  int32_t routineNumber;
  int32_t siteNumber;
  int32_t messageId;
  char text[260];
};

typedef void(VX_CDECL* MiscReportSink)(const MiscReport* report);

extern "C" {
// Reports kept since the last clear (the log keeps the most recent 1,024).
int32_t VX_CDECL MiscReportCount(void);
// Copies report `index` (0 = oldest kept); 0 when there is no such report.
int32_t VX_CDECL MiscReportGet(int32_t index, MiscReport* out);
void VX_CDECL MiscReportClear(void);
// A sink is called for every report as it arrives (the host prints them).
void VX_CDECL MiscSetReportSink(MiscReportSink sink);
}
