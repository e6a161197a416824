// The properties box: placeholder until the dialogs land.
#include "plugin/exports.h"

extern "C" int32_t WINAPI vxImgShowDlgFileData(intptr_t, HWND, HGLOBAL, int32_t, int32_t, int32_t) {
  return 0;
}
extern "C" INT_PTR WINAPI DlgProcImgInfo(HWND, UINT, WPARAM, LPARAM) { return 0; }
