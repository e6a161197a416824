// Controls of the native stand-in that only hosts and tests use: module
// registration (what the Windows loader does), fault injection, accounting
// and the user profile. Nothing here knows about IMG.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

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

// Makes a module instance whose resources are the given compiled .res image
// (the bytes windres makes from res/*.rc). The bytes must outlive the module.
HINSTANCE RegisterModule(const void* resBytes, size_t resSize);

// The raw bytes of resource (type, id) of a module, or null. Types as in a
// .res file: 5 for a dialog template, 6 for a string block, 16 for version.
const uint8_t* FindResource(HINSTANCE instance, uint16_t type, uint16_t id, size_t* size);

// Fault injection. Counting starts at the next call after arming: FailNth(c, 1)
// fails the very next call of c. A short read or write transfers at most
// `bytes` bytes in the armed call and reports that count.
void FailNth(Call call, uint32_t nth);
void ShortNth(Call call, uint32_t nth, uint32_t bytes);
void ClearFaults();
// Calls of each function since the last ResetCounts(); and whether an armed
// fault has fired since it was armed.
uint32_t CallCount(Call call);
void ResetCounts();
bool FaultFired();

// Accounting.
uint32_t LiveBlocks();
uint32_t LocksHeld();
uint32_t LivePalettes();
uint32_t LockCount(HGLOBAL mem);
bool IsLiveBlock(HGLOBAL mem);
bool IsLivePalette(HPALETTE palette);
bool IsMoveable(HGLOBAL mem);

// The user profile (WIN.INI-like). Values set here win; otherwise section
// "intl" answers "iMeasure" and "sThousand" from the process locale, and
// every other key gives the caller's default.
void SetProfileString(const char* section, const char* key, const char* value);
void RemoveProfileString(const char* section, const char* key);
void ClearProfile();
// Tests call this so the locale of the machine does not leak into results:
// after it, unset keys give the caller's default.
void UseLocaleForProfile(bool use);

} // namespace standin
