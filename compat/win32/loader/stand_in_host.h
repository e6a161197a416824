// What the native stand-in offers a host beyond the Windows calls: the work
// the Windows loader does (a module and its resources) and a way to take
// over the writes of one file. Tests reach the stand-in's test controls
// through stand_in.h, a library of its own. Nothing here knows about IMG.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace standin {

// Makes a module instance whose resources are the given compiled .res image
// (the bytes windres makes from res/*.rc). The bytes must outlive the module.
HINSTANCE RegisterModule(const void* resBytes, size_t resSize);

// The raw bytes of resource (type, id) of a module, or null. Types as in a
// .res file: 5 for a dialog template, 6 for a string block, 16 for version.
const uint8_t* FindResource(HINSTANCE instance, uint16_t type, uint16_t id, size_t* size);

// A host may take over the writes of one file (to collect them into large
// writes, for instance). While a hook is set for its file, _lwrite still
// counts the call and applies its faults, then hands the bytes to write and
// returns what write returns; _lread and _llseek on the file call flush
// first, so the file is read and positioned as written. One file at a time;
// a hook with file HFILE_ERROR removes it.
struct FileWriteHook {
  HFILE file = HFILE_ERROR;
  UINT (*write)(const char* bytes, UINT count) = nullptr;
  void (*flush)() = nullptr;
};
void SetFileWriteHook(const FileWriteHook& hook);

} // namespace standin
