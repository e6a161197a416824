#include "plugin/native_module.h"

#include "plugin/module_state.h"
#include "stand_in.h"

#include <cstddef>
#include <cstdint>

// Generated from res/plugin.rc at build time.
extern const uint8_t PluginResBytes[];
extern const size_t PluginResSize;

HINSTANCE NativeModuleAttach() {
  static HINSTANCE instance = [] {
    HINSTANCE h = standin::RegisterModule(PluginResBytes, PluginResSize);
    DllMain(h, DLL_PROCESS_ATTACH, nullptr);
    return h;
  }();
  return instance;
}
