// The 8-bit string functions.
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

LPSTR WINAPI lstrcpyA(LPSTR dest, LPCSTR src) {
  if (!dest || !src) return nullptr;
  return std::strcpy(dest, src);
}

LPSTR WINAPI lstrcatA(LPSTR dest, LPCSTR src) {
  if (!dest || !src) return nullptr;
  return std::strcat(dest, src);
}

int WINAPI lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

// wsprintfA writes at most 1,024 bytes, terminator included; it knows the
// conversions %d %i %u %lu %ld %x %X %s %c and %%, which is what the plug-in
// uses. Like the system's, it has no floating point.
int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out, 1024, format, args);
  va_end(args);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return n < 1024 ? n : 1023;
}

// Lower-cases ASCII and the Latin-1 capitals (code page 1252).
LPSTR WINAPI CharLowerA(LPSTR text) {
  if (!text) return text;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
    if ((*p >= 'A' && *p <= 'Z') || (*p >= 0xC0 && *p <= 0xDE && *p != 0xD7)) *p += 0x20;
  }
  return text;
}
