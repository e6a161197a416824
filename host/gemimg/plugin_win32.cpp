// gemimg.exe loads VX32TIMG.fio from beside itself (or the search path) and
// resolves every entry point by ordinal, as a host application does.
#include "gemimg/plugin_api.h"

#include <windows.h>

namespace {
// Null until LoadPlugin has loaded the DLL. It stays set when an ordinal then fails to resolve, so
// PluginOrigin can still give the path.
HMODULE g_module;

// Fn is deduced from the slot, so the ordinal must be the one noted beside that field in Plugin; a
// mismatch would still compile.
template <class Fn> bool Resolve(Fn* slot, int ordinal, std::string* error) {
  FARPROC proc = GetProcAddress(g_module, MAKEINTRESOURCEA(ordinal));
  if (!proc) {
    *error = "VX32TIMG.fio has no entry point at ordinal " + std::to_string(ordinal);
    return false;
  }
  *slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
  return true;
}
} // namespace

const Plugin* LoadPlugin(std::string* error) {
  static Plugin plugin;
  static bool loaded = false;
  if (loaded) return &plugin;
  std::string ignored;
  if (!error) error = &ignored;
  g_module = LoadLibraryA("VX32TIMG.fio");
  if (!g_module) {
    *error = "cannot load VX32TIMG.fio (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // The chain stops at the first failure, so the error names the lowest missing ordinal.
  if (!Resolve(&plugin.getFileFmtNum, 2, error) || !Resolve(&plugin.dlgProcImgInfo, 3, error) ||
      !Resolve(&plugin.dlgProcFormatInfo, 5, error) || !Resolve(&plugin.getFormatInfo, 11, error) ||
      !Resolve(&plugin.getFileData, 12, error) || !Resolve(&plugin.showDlgFormatInfo, 13, error) ||
      !Resolve(&plugin.showDlgFileData, 14, error) || !Resolve(&plugin.fileRead, 16, error) ||
      !Resolve(&plugin.fileWrite, 17, error)) {
    return nullptr;
  }
  // Set only after all nine slots are filled, so a call after a failure starts over.
  loaded = true;
  return &plugin;
}

std::string PluginOrigin() {
  char path[MAX_PATH] = "";
  if (g_module) GetModuleFileNameA(g_module, path, MAX_PATH);
  return path[0] ? path : "VX32TIMG.fio";
}
