// vxImgGetFormatInfo: the format descriptor.
#include "plugin/format_info.h"

#include "plugin/exports.h"
#include "plugin/global_block.h"
#include "plugin/module_state.h"
#include "plugin/report_error.h"

namespace {
constexpr ErrorSite SiteFormatInfoAlloc{ModuleCodeCommon, 10, 1, MsgGlobalMemory};
}

extern "C" HGLOBAL WINAPI vxImgGetFormatInfo(void) {
  // GHND gives movable, zero-filled memory, so descriptor bytes not assigned below read as zero,
  // including the name when its string does not load.
  const LockedBlock block = BlockAllocLocked(GHND, FormatInfoSize, &SiteFormatInfoAlloc);
  if (!block.data) return 0;
  auto* info = static_cast<FormatInfo*>(block.data);
  {
    info->infoWord0 = 3;
    info->infoWord2 = 0;
    info->infoLong4 = 0;
    info->infoLong8 = 0;
    info->infoLong12 = 0;
    info->infoLong20 = 0;
    info->infoLong24 = 0;
    info->infoLong84 = 0;
    info->infoLong88 = 0;
    info->infoLong80 = 1;
    lstrcpyA(info->formatExtension, g_module.formatExtensionText);
    // A name that fails to load stays empty; the descriptor is still returned.
    LoadStringA(g_module.moduleInstance, StrFormatName, info->formatName, sizeof info->formatName);
    // Only the lock is dropped here: BlockRelease would also free the memory, and the handle
    // returned below must still refer to a live descriptor.
    GlobalUnlock(block.handle);
  }
  return block.handle;
}
