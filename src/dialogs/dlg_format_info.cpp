// The format information box: placeholder until the dialogs land.
#include "plugin/exports.h"

extern "C" int32_t WINAPI vxImgShowDlgFormatInfo(intptr_t, HWND, int32_t) { return 0; }
extern "C" INT_PTR WINAPI DlgProcFormatInfo(HWND, UINT, WPARAM, LPARAM) { return 0; }
