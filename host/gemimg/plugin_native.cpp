// The native build links the plug-in in; attaching it is the loader's job.
#include "gemimg/plugin_api.h"

#include "gemimg/native_module.h"
#include "plugin/exports.h"

const Plugin* LoadPlugin(std::string* /*error*/) {
  static const Plugin plugin = [] {
    NativeModuleAttach();
    return Plugin{vxDLLGetFileFmtNum,   DlgProcImgInfo,   DlgProcFormatInfo,
                  vxImgGetFormatInfo,   vxImgGetFileData, vxImgShowDlgFormatInfo,
                  vxImgShowDlgFileData, vxImgFileRead,    vxImgFileWrite};
  }();
  return &plugin;
}

std::string PluginOrigin() { return "built in (native)"; }
