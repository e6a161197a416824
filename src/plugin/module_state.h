// Module-wide state set at process attach (see dll_main.cpp).
#pragma once

#include "platform/line_proc.h"
#include "platform/platform.h"

struct ModuleState {
  HINSTANCE moduleInstance;
  HBRUSH greyBrush;
  char cachedLoadFailureText[30];
  char cachedGlobalMemoryText[50];
  char cachedLocalMemoryText[50];
  char formatExtensionText[4];
  // The address of LinePointerCell, recorded at attach.
  LinePointer* linePointerCellAddress;
};

extern ModuleState g_module;
// The one-entry cell through which the reader hands a line buffer's address.
extern LinePointer LinePointerCell;
