// The plug-in's exported entry points (ordinals in res/VX32TIMG.def). Every
// export uses the standard calling convention and takes exactly the number of
// 32-bit arguments of the entry-point table, used or not.
#pragma once

#include "platform/line_proc.h"
#include "platform/platform.h"

#include <cstdint>

extern "C" {

// Library entry, called by the loader: caches the start-up state on process
// attach (natively the host's loader calls it, host/gemimg/native_module.cpp).
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

int32_t WINAPI vxDLLGetFileFmtNum(void);                                                   // 2
INT_PTR WINAPI DlgProcImgInfo(HWND window, UINT message, WPARAM wParam, LPARAM lParam);    // 3
INT_PTR WINAPI DlgProcFormatInfo(HWND window, UINT message, WPARAM wParam, LPARAM lParam); // 5
HGLOBAL WINAPI vxImgGetFormatInfo(void);                                                   // 11
// 12: a FileData handle, 0 (not a readable IMG file) or -1 (no memory).
intptr_t WINAPI vxImgGetFileData(HFILE file, int32_t unused2, int32_t unused3, int32_t unused4);
int32_t WINAPI vxImgShowDlgFormatInfo(intptr_t callerValue, HWND parent, int32_t unused3); // 13
int32_t WINAPI vxImgShowDlgFileData(intptr_t callerValue, HWND parent, HGLOBAL fileData,
                                    int32_t unused4, int32_t prevEnabled,
                                    int32_t nextEnabled); // 14
int32_t WINAPI vxImgFileRead(HFILE file, int32_t unused2, HGLOBAL fileData, intptr_t context,
                             ReadLineProc lineProc, int32_t unused6); // 16
int32_t WINAPI vxImgFileWrite(HFILE file, HGLOBAL fileData, intptr_t context,
                              WriteLineProc lineProc);                              // 17
int32_t WINAPI vxImgShowDlgOpenOption(int32_t, int32_t, int32_t, int32_t, int32_t); // 18
int32_t WINAPI vxImgFileReadVector(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t);                                      // 19
int32_t WINAPI vxImgFileWriteVector(int32_t, int32_t, int32_t, int32_t, int32_t); // 20
int32_t WINAPI vxImgGetOffsetTable(int32_t, int32_t);                             // 21
int32_t WINAPI vxImgGetPreviewImage(int32_t, int32_t);                            // 22
}
