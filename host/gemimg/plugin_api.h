// How gemimg reaches the plug-in: only through its entry points, resolved
// once. Natively they are linked in; gemimg.exe loads VX32TIMG.fio with
// LoadLibraryA and resolves every entry point by ordinal.
#pragma once

#include "platform/line_proc.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>

struct Plugin {
  int32_t(VX_STDCALL* getFileFmtNum)(void);                                                 // 2
  INT_PTR(VX_STDCALL* dlgProcImgInfo)(HWND, UINT, WPARAM, LPARAM);                          // 3
  INT_PTR(VX_STDCALL* dlgProcFormatInfo)(HWND, UINT, WPARAM, LPARAM);                       // 5
  HGLOBAL(VX_STDCALL* getFormatInfo)(void);                                                 // 11
  intptr_t(VX_STDCALL* getFileData)(HFILE, int32_t, int32_t, int32_t);                      // 12
  int32_t(VX_STDCALL* showDlgFormatInfo)(intptr_t, HWND, int32_t);                          // 13
  int32_t(VX_STDCALL* showDlgFileData)(intptr_t, HWND, HGLOBAL, int32_t, int32_t, int32_t); // 14
  int32_t(VX_STDCALL* fileRead)(HFILE, int32_t, HGLOBAL, intptr_t, ReadLineProc, int32_t);  // 16
  int32_t(VX_STDCALL* fileWrite)(HFILE, HGLOBAL, intptr_t, WriteLineProc);                  // 17
};

// Loads the plug-in once per process. On failure returns null and puts the
// reason into *error.
const Plugin* LoadPlugin(std::string* error);

// Where the plug-in came from, for --version and -v.
std::string PluginOrigin();
