/*
 * Failure reports funnel into one MiscShowError call, whose text comes from the string table or
 * from g_module, so the state filled at attach must precede them.
 */
#include "plugin/report_error.h"

#include "platform/vx32misc.h"
#include "plugin/module_state.h"

void VX_STDCALL ReportError(HINSTANCE instance, int32_t moduleCode, int32_t routineNumber,
                            int32_t siteNumber, int32_t messageId) {
  char text[260];
  text[0] = '\0';
  if (messageId == MsgGlobalMemory) {
    // Out of memory is exactly when a string load may fail: use the cache.
    lstrcpyA(text, g_module.cachedGlobalMemoryText);
  } else if (messageId == MsgLocalMemory) {
    lstrcpyA(text, g_module.cachedLocalMemoryText);
  } else if (LoadStringA(instance, static_cast<UINT>(messageId), text, sizeof text) == 0) {
    // The numbers change along with the text: the report then names the failed string load, and
    // the site originally passed in no longer appears in it.
    lstrcpyA(text, g_module.cachedLoadFailureText);
    moduleCode = SiteReportLoadString.moduleCode;
    routineNumber = SiteReportLoadString.routineNumber;
    siteNumber = SiteReportLoadString.siteNumber;
    messageId = SiteReportLoadString.messageId;
  }
  MiscShowError(moduleCode, routineNumber, siteNumber, messageId, text);
}

void ReportSite(const ErrorSite& site) {
  ReportError(g_module.moduleInstance, site.moduleCode, site.routineNumber, site.siteNumber,
              site.messageId);
}
