#include "gemimg/native_module.h"

#include "plugin/exports.h"
#include "stand_in_host.h"

#include <cstddef>
#include <cstdint>

// The plug-in's compiled resources (res/plugin.rc), which its native
// library carries as the DLL carries them.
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
