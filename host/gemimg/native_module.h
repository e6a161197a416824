// Natively there is no loader: this does its work for the plug-in, mapping
// the module's resources (the same compiled .res as the DLL's) and calling
// DllMain with process attach. The first call attaches; later calls return
// the same instance.
#pragma once

#include "platform/platform.h"

HINSTANCE NativeModuleAttach();
