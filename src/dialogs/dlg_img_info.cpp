// The properties box (template 104): what the probe found out about one file,
// with Prev and Next for a host that steps through a list of files.
#include "dialogs/dialog_table.h"
#include "dialogs/display_text.h"
#include "platform/vx32misc.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"
#include "plugin/module_state.h"
#include "plugin/report_error.h"

namespace {

// Reported under the probe's module code, unlike the format box's.
constexpr ErrorSite SiteImgInfoCreateDialog{ModuleCodeProbe, 2, 2, MsgCreateDialog};

// Dialog results.
constexpr INT_PTR ImgInfoClosed = 1;
constexpr INT_PTR ImgInfoPrev = 2;
constexpr INT_PTR ImgInfoNext = 3;

// Sizes of at most this many bytes are shown in bytes, larger ones in KB.
constexpr int64_t ImgInfoBytesLimit = 99 * 1024;
constexpr int32_t ImgInfoNameMaximum = 30;

// String load limits.
constexpr int DisplayTextSize = 128;
constexpr int DataTypeTextSize = 100;
constexpr int YesNoTextSize = 50;
constexpr int FormatNameTextSize = 48;

// The filePath field plus what shortening may add.
constexpr int NameTextSize = 264;

void SetLoadedText(HWND window, int control, UINT stringId, int limit) {
  char text[DisplayTextSize];
  LoadStringA(g_module.moduleInstance, stringId, text, limit);
  SetDlgItemTextA(window, control, text);
}

// Loads a display format and fills its one conversion.
void SetFormattedNumber(HWND window, int control, UINT formatId, int32_t value) {
  char format[DisplayTextSize];
  char text[DisplayTextSize + 16];
  LoadStringA(g_module.moduleInstance, formatId, format, sizeof format);
  wsprintfA(text, format, value);
  SetDlgItemTextA(window, control, text);
}

// The size rule: up to 101,376 bytes in bytes, above that in kilobytes
// rounded to the nearest. Counts are 64-bit, so no record's size wraps.
void SetByteCount(HWND window, int control, int64_t bytes) {
  char number[GroupedNumberTextSize];
  char format[DisplayTextSize];
  char text[DisplayTextSize + GroupedNumberTextSize];
  UINT formatId = StrBytes;
  if (bytes > ImgInfoBytesLimit) {
    bytes = (bytes + 512) / 1024;
    formatId = StrKilobytes;
  }
  FormatGroupedNumber(bytes, number);
  LoadStringA(g_module.moduleInstance, formatId, format, sizeof format);
  wsprintfA(text, format, number);
  SetDlgItemTextA(window, control, text);
}

// Whole bytes a pixel (a 1-bit image counts one) times width times height,
// saturated at the ends of the 64-bit range for a host's absurd fields.
int64_t ImageByteCount(const FileData& data) {
  const int64_t factors[] = {(static_cast<int64_t>(data.bitsPerPixel) + 7) / 8, data.width,
                             data.height};
  int64_t product = 1;
  for (int64_t factor : factors) {
    int64_t next = 0;
    if (__builtin_mul_overflow(product, factor, &next)) {
      return (product < 0) != (factor < 0) ? INT64_MIN : INT64_MAX;
    }
    product = next;
  }
  return product;
}

// The horizontal resolution in the user's unit, rounded, cut to 16 bits.
void SetResolution(HWND window, const FileData& data) {
  const bool metric = GetProfileIntA("intl", "iMeasure", 1) == 0;
  const int64_t resolution = data.xResolution;
  const int64_t value = metric ? (resolution + 12700) / 25400 : (resolution + 5000) / 10000;
  SetFormattedNumber(window, IdcResolution, metric ? StrPixelsPerCm : StrPixelsPerInch,
                     static_cast<uint16_t>(value & 0xFFFF));
}

void SetName(HWND window, const FileData& data) {
  char name[NameTextSize];
  // The field need not be terminated: take at most its 259 characters.
  int length = 0;
  while (length < static_cast<int>(sizeof data.filePath) - 1 && data.filePath[length]) {
    name[length] = data.filePath[length];
    ++length;
  }
  name[length] = '\0';
  CharLowerA(name);
  ShortenPath(name, ImgInfoNameMaximum);
  SetDlgItemTextA(window, IdcName, name);
}

void SetDataType(HWND window, const FileData& data) {
  // Only the probe's two codes have a name; any other leaves the field empty.
  if (data.imgDataType == DataTypeIndexed16) {
    SetLoadedText(window, IdcDataType, StrIndexed16, DataTypeTextSize);
  } else if (data.imgDataType == DataTypeBlackWhite) {
    SetLoadedText(window, IdcDataType, StrBlackWhite, DataTypeTextSize);
  }
}

void FillValues(HWND window, const FileData& data) {
  SetName(window, data);
  SetLoadedText(window, IdcFormat, StrFormatName, FormatNameTextSize);
  SetDataType(window, data);
  SetFormattedNumber(window, IdcWidth, StrPixels, data.width);
  SetFormattedNumber(window, IdcHeight, StrPixels, data.height);
  SetResolution(window, data);
  SetByteCount(window, IdcImageSize, ImageByteCount(data));
  SetByteCount(window, IdcFileSize, data.fileSize);
  SetLoadedText(window, IdcPreview, StrNone, DisplayTextSize);
  SetLoadedText(window, IdcCompression, StrNone, DisplayTextSize);
  SetLoadedText(window, IdcReadable, data.readable ? StrYes : StrNo, YesNoTextSize);
}

// With neither neighbour to step to, Prev and Next go and OK takes Next's
// place in the middle of the bottom row.
void ArrangeButtons(HWND window, int32_t prevEnabled, int32_t nextEnabled) {
  if (prevEnabled || nextEnabled) {
    EnableWindow(GetDlgItem(window, IdcPrev), prevEnabled != 0);
    EnableWindow(GetDlgItem(window, IdcNext), nextEnabled != 0);
    return;
  }
  HWND next = GetDlgItem(window, IdcNext);
  RECT rect{};
  GetWindowRect(next, &rect);
  POINT topLeft{rect.left, rect.top};
  POINT bottomRight{rect.right, rect.bottom};
  ScreenToClient(window, &topLeft);
  ScreenToClient(window, &bottomRight);
  ShowWindow(GetDlgItem(window, IdcPrev), SW_HIDE);
  ShowWindow(next, SW_HIDE);
  MoveWindow(GetDlgItem(window, IDOK), topLeft.x, topLeft.y, bottomRight.x - topLeft.x,
             bottomRight.y - topLeft.y, TRUE);
}

INT_PTR InitImgInfo(HWND window, DialogParams* params) {
  params->dialogWindow = HandleToField(window);
  HGLOBAL handle = FieldToHandle<HGLOBAL>(params->fileDataHandle);
  // A handle that cannot be locked leaves the value fields empty.
  const auto* data = static_cast<const FileData*>(GlobalLock(handle));
  if (data) FillValues(window, *data);
  ArrangeButtons(window, params->prevEnabled, params->nextEnabled);
  if (data) GlobalUnlock(handle);
  MiscDialogSetup(window, 1);
  return 1;
}

} // namespace

extern "C" int32_t WINAPI vxImgShowDlgFileData(intptr_t callerValue, HWND parent, HGLOBAL fileData,
                                               int32_t /*unused4*/, int32_t prevEnabled,
                                               int32_t nextEnabled) {
  auto* params = static_cast<DialogParams*>(DlgEntryAlloc(DialogParamsSize));
  if (!params) return 0;
  params->reserved = 0;
  params->callerValue = static_cast<int32_t>(callerValue);
  params->fileDataHandle = HandleToField(fileData);
  params->prevEnabled = prevEnabled;
  params->nextEnabled = nextEnabled;
  INT_PTR result = DialogBoxParamA(g_module.moduleInstance, MAKEINTRESOURCEA(DlgTemplateProperties),
                                   parent, DlgProcImgInfo, reinterpret_cast<LPARAM>(params));
  DlgEntryFree(params);
  if (result == -1) {
    ReportSite(SiteImgInfoCreateDialog);
    return 0;
  }
  return static_cast<int32_t>(result);
}

extern "C" INT_PTR WINAPI DlgProcImgInfo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // As in the format box, the lookup only reports a window without a block.
  if (message != WM_INITDIALOG) DlgEntryFindForMessage(window, DialogKeyPosition);
  switch (message) {
  case WM_INITDIALOG: return InitImgInfo(window, reinterpret_cast<DialogParams*>(lParam));
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDOK:
    case IDCANCEL: EndDialog(window, ImgInfoClosed); return 1;
    case IdcPrev: EndDialog(window, ImgInfoPrev); return 1;
    case IdcNext: EndDialog(window, ImgInfoNext); return 1;
    default: return 0;
    }
  default: return 0;
  }
}
