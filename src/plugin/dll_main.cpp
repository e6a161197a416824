// Library entry and the module-wide start-up state.
#include "plugin/exports.h"
#include "plugin/module_state.h"

#include "resource_ids.h"

ModuleState g_module;
LinePointer LinePointerCell;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  g_module.moduleInstance = instance;
  g_module.greyBrush = FieldToHandle<HBRUSH>(HandleToField(GetStockObject(LTGRAY_BRUSH)));
  // A text that fails to load stays empty; reports that use it show no text.
  LoadStringA(instance, MsgLoadString, g_module.cachedLoadFailureText,
              sizeof g_module.cachedLoadFailureText);
  LoadStringA(instance, MsgGlobalMemory, g_module.cachedGlobalMemoryText,
              sizeof g_module.cachedGlobalMemoryText);
  LoadStringA(instance, MsgLocalMemory, g_module.cachedLocalMemoryText,
              sizeof g_module.cachedLocalMemoryText);
  LoadStringA(instance, StrFormatExtension, g_module.formatExtensionText,
              sizeof g_module.formatExtensionText);
  g_module.linePointerCellAddress = &LinePointerCell;
  return TRUE;
}
