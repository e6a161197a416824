// Text from a printf format, for messages: the one formatter of the codec,
// gemimg and the gdk-pixbuf loader. The format attribute has the compiler
// check every call's arguments against its format; the text is as long as
// it needs to be.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

// MinGW's C++ library formats with its own (C99) printf, which the
// compiler knows as __MINGW_PRINTF_FORMAT.
#if defined(__MINGW32__)
#define IMGTEXT_PRINTF(string, first) __attribute__((format(__MINGW_PRINTF_FORMAT, string, first)))
#else
#define IMGTEXT_PRINTF(string, first) __attribute__((format(printf, string, first)))
#endif

namespace imgtext {

IMGTEXT_PRINTF(1, 2) inline std::string Format(const char* format, ...) {
  char small[256];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (length > 0 && static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<size_t>(length));
    std::vsnprintf(&text[0], text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

} // namespace imgtext
