// Controls of the native stand-in that only tests and the native host's
// dialog commands use: fault injection, accounting, the user profile and
// scripted dialogs with their snapshots. Nothing here knows about IMG.
#pragma once

#include <windows.h>

#include "stand_in_host.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace standin {

// Every stand-in function that can fail, for fault injection and counting.
enum class Call : int {
  GlobalAlloc,
  GlobalReAlloc,
  GlobalLock,
  Read,  // _lread
  Write, // _lwrite
  Seek,  // _llseek
  CreatePalette,
  LoadString,
  DialogBox, // DialogBoxParamA: creating the box
  Count
};

const char* CallName(Call call);

// Fault injection. Counting starts at the next call after arming: FailNth(c, 1)
// fails the very next call of c. A short read or write transfers at most
// `bytes` bytes in the armed call and reports that count.
void FailNth(Call call, uint32_t nth);
void ShortNth(Call call, uint32_t nth, uint32_t bytes);
// The armed _lread reads what it can but reports `extra` bytes more than it
// was asked for: a count no caller may take as bytes in its buffer.
void OverReadNth(uint32_t nth, uint32_t extra);
void ClearFaults();
// Calls of each function since the last ResetCounts(); and whether an armed
// fault has fired since it was armed.
uint32_t CallCount(Call call);
void ResetCounts();
bool FaultFired();

// Allocation log: while it runs, every GlobalAlloc and GlobalReAlloc call
// in call order, with the flags and size asked for and whether a block was
// given. Off until started; starting clears it.
struct AllocationRecord {
  Call call; // GlobalAlloc or GlobalReAlloc
  UINT flags;
  SIZE_T bytes;
  bool granted;
};
void StartAllocationLog();
void StopAllocationLog();
std::vector<AllocationRecord> AllocationLog();

// Accounting.
uint32_t LiveBlocks();
uint32_t LocksHeld();
uint32_t LivePalettes();
uint32_t LockCount(HGLOBAL mem);
bool IsLiveBlock(HGLOBAL mem);
bool IsLivePalette(HPALETTE palette);
bool IsMoveable(HGLOBAL mem);
// The live block whose data holds `address` (locked or not): its handle, the
// address's offset in it and its size. False when no block holds it.
bool BlockContaining(const void* address, HGLOBAL* mem, SIZE_T* offset, SIZE_T* size);

// The user profile (WIN.INI-like). Values set here win; otherwise section
// "intl" answers "iMeasure" and "sThousand" from the process locale, and
// every other key gives the caller's default.
void SetProfileString(const char* section, const char* key, const char* value);
void RemoveProfileString(const char* section, const char* key);
void ClearProfile();
// Tests call this so the locale of the machine does not leak into results:
// after it, unset keys give the caller's default.
void UseLocaleForProfile(bool use);

// Background colours set with SetBkColor, in call order, since the last clear.
struct BkColorCall {
  HDC dc;
  COLORREF colour;
};
std::vector<BkColorCall> BkColorCalls();
void ClearBkColorCalls();

// The dialog manager (dialog_*.cpp).
//
// DialogBoxParamA builds the box and its controls from the compiled template
// (type 5), converts dialog units to pixels with the base units below, sends
// WM_SETFONT and then WM_INITDIALOG, shows and "paints" the box (one
// WM_CTLCOLOR* message for the box and for each visible control), calls the
// dialog hook, and then plays the queued actions until the box ends. When
// the queue runs dry the stand-in presses OK, as a person would to get on;
// a box that still does not end is closed by the stand-in with result 0.

// Base units of the templates' 8-point "Helv" font: 7 x 13 pixels, what
// Wine's MapDialogRect gives for these boxes at 96 dots per inch, so that
// both builds place controls on the same pixels. A dialog unit is a quarter
// of the width and an eighth of the height.
constexpr int DialogBaseUnitX = 7;
constexpr int DialogBaseUnitY = 13;
// The box's frame (DS_MODALFRAME) and caption bar, in pixels.
constexpr int DialogFrameWidth = 3;
constexpr int DialogCaptionHeight = 19;

// A dialog-unit rectangle (x, y, width, height) in pixels, as Windows maps it.
RECT DialogUnitsToPixels(int x, int y, int width, int height);

enum class DialogActionKind {
  Click,    // a click on control `id` (ignored if hidden or disabled)
  Enter,    // the Enter key: the default button (the template's last)
  Escape,   // the Esc key: WM_COMMAND IDCANCEL
  SysClose, // the close command: WM_SYSCOMMAND SC_CLOSE
  Close,    // WM_CLOSE
  Send,     // message/wParam/lParam sent to the box as it is
};
struct DialogAction {
  DialogActionKind kind;
  int id;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
void QueueDialogAction(const DialogAction& action);
inline void QueueClick(int id) { QueueDialogAction({DialogActionKind::Click, id, 0, 0, 0}); }
inline void QueueKey(DialogActionKind key) { QueueDialogAction({key, 0, 0, 0, 0}); }
inline void QueueMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  QueueDialogAction({DialogActionKind::Send, 0, message, wParam, lParam});
}
void ClearDialogActions();
size_t PendingDialogActions();

// Called for every box once it is shown, before its actions are played; a
// hook may inspect the box, send it messages, queue actions or open another
// box. An empty function removes the hook.
void SetDialogHook(std::function<void(HWND box)> hook);

// The handle that the next window made (a box, a control or a test window)
// takes, so that tests can choose its upper 16 bits. Windows otherwise get
// handles whose low 16 bits differ from those of every live window.
void SetNextWindowHandle(HWND handle);
// A plain top-level window (a parent for boxes) with a 640 x 480 client area
// at the screen's origin.
HWND CreateTestWindow();
void DestroyTestWindow(HWND window);
uint32_t LiveWindows();

// What a box looked like: at the moment it ended (LastDialog) or now
// (SnapshotDialog of a live box). Rectangles are in pixels, a control's in its
// box's client coordinates.
struct ControlSnapshot {
  HWND window;
  int id;
  std::string className; // "BUTTON", "STATIC", "EDIT", ...
  std::string text;
  uint32_t style;
  RECT rect;
  bool visible; // its own WS_VISIBLE
  bool enabled;
  bool movedWithRepaint; // MoveWindow was called on it with repaint set
  bool painted;          // received its colour message
  INT_PTR brush;         // what the dialog procedure answered to it
};
struct DialogSnapshot {
  HWND window = 0;
  HWND parent = 0;
  uint16_t templateId = 0;
  std::string caption;
  uint32_t style = 0;
  std::string fontName;
  int fontPoints = 0;
  RECT windowRect{}; // screen
  RECT clientRect{}; // screen
  std::vector<ControlSnapshot> controls;
  std::vector<UINT> messages; // every message the dialog procedure received
  INT_PTR boxBrush = 0;       // the answer to WM_CTLCOLORDLG
  int focusId = -1;           // the control with the focus, -1 for none
  INT_PTR result = 0;
  bool endedByStandIn = false;
  int ignoredActions = 0;           // clicks on hidden or disabled controls
  std::vector<INT_PTR> sendResults; // answers to the Send actions
};
bool SnapshotDialog(HWND box, DialogSnapshot* out);
// The box that ended last; null before the first.
const DialogSnapshot* LastDialog();
void ClearLastDialog();

// The box as a person reads it: an ASCII picture (one character for 3 x 6
// dialog units), hidden controls left out of the picture and listed under
// it, disabled ones shown in parentheses and listed too.
std::string RenderDialog(const DialogSnapshot& box);

} // namespace standin
