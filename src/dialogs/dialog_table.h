// The register of dialog parameter blocks: every showing of a plug-in dialog
// holds one slot from before its box is created until after it has closed,
// and the dialog procedures find their block again from the window alone.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

// The parameter block the dialog procedures receive with WM_INITDIALOG. Its
// layout is part of the plug-in's interface (the procedures are exported).
#pragma pack(push, 1)
struct DialogParams {
  uint32_t dialogWindow;   // 0 until WM_INITDIALOG; the key of DlgEntryFind
  int32_t reserved;        // 0; not read
  int32_t callerValue;     // the showing entry point's first argument; not read
  uint32_t fileDataHandle; // properties box: the FileData shown; else 0
  int32_t prevEnabled;     // properties box: non-zero enables Prev
  int32_t nextEnabled;     // properties box: non-zero enables Next
};
#pragma pack(pop)

constexpr uint16_t DialogParamsSize = 24;
static_assert(sizeof(DialogParams) == DialogParamsSize);
static_assert(offsetof(DialogParams, dialogWindow) == 0);
static_assert(offsetof(DialogParams, reserved) == 4);
static_assert(offsetof(DialogParams, callerValue) == 8);
static_assert(offsetof(DialogParams, fileDataHandle) == 12);
static_assert(offsetof(DialogParams, prevEnabled) == 16);
static_assert(offsetof(DialogParams, nextEnabled) == 20);

// Where the window lies inside a block: what every caller passes as the key.
constexpr uint16_t DialogKeyPosition = offsetof(DialogParams, dialogWindow);

// One slot; free exactly when memoryHandle is 0.
struct DialogEntry {
  HGLOBAL memoryHandle;
  void* block;        // the locked address handed out; 0 once released
  uint16_t blockSize; // as asked for; kept when the slot is released
};

constexpr int DialogEntryCount = 20;
extern DialogEntry DialogEntryTable[DialogEntryCount];

// A zero-filled, fixed block of `size` bytes in the lowest free slot, or null
// after a report (table full, or no memory).
void* VX_STDCALL DlgEntryAlloc(uint16_t size);
// Releases a block DlgEntryAlloc returned: 1, or 0 after a report when the
// address is not registered.
int32_t VX_STDCALL DlgEntryFree(void* block);
// The first registered block whose 16-bit word at keyPosition equals the low
// 16 bits of window, or null after a report.
void* VX_STDCALL DlgEntryFind(HWND window, uint16_t keyPosition);
// DlgEntryFind for a dialog procedure's message. While a registered block
// still waits for its window (a box between its creation and WM_INITDIALOG,
// when Windows already sends it the font message), a miss is expected and is
// not reported.
void* VX_STDCALL DlgEntryFindForMessage(HWND window, uint16_t keyPosition);
