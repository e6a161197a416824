// The format information box (template 105): four lines about the format and
// an OK button, on the plug-in's own light-grey background.
#include "dialogs/dialog_table.h"
#include "platform/vx32misc.h"
#include "plugin/exports.h"
#include "plugin/module_state.h"
#include "plugin/report_error.h"

namespace {

constexpr ErrorSite SiteFormatInfoCreateDialog{ModuleCodeCommon, 8, 2, MsgCreateDialog};

constexpr COLORREF FormatInfoBackground = RGB(192, 192, 192);

} // namespace

extern "C" int32_t WINAPI vxImgShowDlgFormatInfo(intptr_t callerValue, HWND parent,
                                                 int32_t /*unused3*/) {
  auto* params = static_cast<DialogParams*>(DlgEntryAlloc(DialogParamsSize));
  if (!params) return 0;
  params->reserved = 0;
  params->callerValue = static_cast<int32_t>(callerValue);
  INT_PTR result = DialogBoxParamA(g_module.moduleInstance, MAKEINTRESOURCEA(DlgTemplateFormatInfo),
                                   parent, DlgProcFormatInfo, reinterpret_cast<LPARAM>(params));
  DlgEntryFree(params);
  if (result == -1) {
    ReportSite(SiteFormatInfoCreateDialog);
    return 0;
  }
  return static_cast<int32_t>(result);
}

extern "C" INT_PTR WINAPI DlgProcFormatInfo(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  // The block is not needed past WM_INITDIALOG; the lookup only reports a
  // window that belongs to no block.
  if (message != WM_INITDIALOG) DlgEntryFindForMessage(window, DialogKeyPosition);
  switch (message) {
  case WM_INITDIALOG: {
    auto* params = reinterpret_cast<DialogParams*>(lParam);
    params->dialogWindow = HandleToField(window);
    MiscDialogSetup(window, 1);
    return 1;
  }
  case WM_COMMAND:
    if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
      EndDialog(window, 1);
      return 1;
    }
    return 0;
  case WM_CTLCOLORBTN:
  case WM_CTLCOLORDLG:
  case WM_CTLCOLORSTATIC:
    SetBkColor(FieldToHandle<HDC>(static_cast<uint32_t>(wParam)), FormatInfoBackground);
    return static_cast<INT_PTR>(HandleToField(g_module.greyBrush));
  default: return 0;
  }
}
