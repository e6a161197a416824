// The one way the plug-in reports a failure: at the site that detects it,
// with that site's (module, routine, site, message).
#pragma once

#include "platform/platform.h"

#include "resource_ids.h"

#include <cstdint>

constexpr int32_t ModuleCodeCommon = 830;
constexpr int32_t ModuleCodeProbe = 831;
constexpr int32_t ModuleCodeRead = 832;
constexpr int32_t ModuleCodeWrite = 833;

// One failure site. Each is a named constant next to the check it reports.
struct ErrorSite {
  int32_t moduleCode;
  int32_t routineNumber;
  int32_t siteNumber;
  int32_t messageId;
};

// Loads the message text from the instance's string table (7015 and 7016
// from the texts cached at attach) and hands it with the numbers to
// MiscShowError. A text that cannot be loaded is reported as the reporting
// routine's own failure (830, 4, 1, 7017) instead.
void VX_STDCALL ReportError(HINSTANCE instance, int32_t moduleCode, int32_t routineNumber,
                            int32_t siteNumber, int32_t messageId);

// Reports one site with the module's own instance.
void ReportSite(const ErrorSite& site);

// The fallback site of ReportError itself.
constexpr ErrorSite SiteReportLoadString{ModuleCodeCommon, 4, 1, MsgLoadString};
