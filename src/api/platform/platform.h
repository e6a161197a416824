// The one header through which the plug-in reaches the Windows API: the real
// <windows.h> in the DLL build, the stand-in of compat/win32 natively.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

// Records shared with the host keep handles in 32-bit fields. These turn a
// handle into its field value and back, whatever the handle type is.
template <class Handle> inline uint32_t HandleToField(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  } else {
    return static_cast<uint32_t>(handle);
  }
}

template <class Handle> inline Handle FieldToHandle(uint32_t value) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(value));
  } else {
    return static_cast<Handle>(value);
  }
}

// Calling conventions. The plug-in's exports and internal routines use the
// standard convention; the host utility library the caller-cleans one.
#if defined(_WIN32) && !defined(_WIN64)
#define VX_STDCALL __stdcall
#define VX_CDECL __cdecl
#else
#define VX_STDCALL
#define VX_CDECL
#endif
