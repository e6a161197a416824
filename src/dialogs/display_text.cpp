#include "dialogs/display_text.h"

#include <cstring>

namespace {
constexpr char Ellipsis[] = "...\\";
constexpr int32_t EllipsisLength = 4;
constexpr int32_t PrefixLength = 3;
} // namespace

int32_t VX_STDCALL ShortenPath(char* path, int32_t maximum) {
  if (maximum > ShortenPathLimit) maximum = ShortenPathLimit;
  const int32_t length = lstrlenA(path);
  if (length <= maximum) return 1;

  int32_t lastBackslash = length - 1;
  while (lastBackslash >= 0 && path[lastBackslash] != '\\') --lastBackslash;
  // No three-character prefix before the last backslash: nothing sensible to
  // put the ellipsis after.
  if (lastBackslash < PrefixLength - 1) return 1;

  // The directories after the prefix run from restStart up to and including
  // the last backslash; each removal takes one up to its backslash.
  int32_t restStart = PrefixLength;
  const int32_t restEnd = lastBackslash + 1;
  int32_t shortened = length + EllipsisLength;
  while (shortened > maximum && restStart < restEnd) {
    int32_t next = restStart;
    while (path[next] != '\\') ++next; // the rest ends in a backslash
    shortened -= next + 1 - restStart;
    restStart = next + 1;
  }
  // Prefix, ellipsis, what is left: the tail moves (either way) to just
  // after the ellipsis, terminator included.
  std::memmove(path + PrefixLength + EllipsisLength, path + restStart,
               static_cast<size_t>(length - restStart + 1));
  std::memcpy(path + PrefixLength, Ellipsis, EllipsisLength);
  return 1;
}

void VX_STDCALL FormatGroupedNumber(int64_t value, char* out) {
  const bool negative = value < 0;
  uint64_t rest = negative ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);

  char separator[2];
  GetProfileStringA("intl", "sThousand", ",", separator, sizeof separator);

  char text[GroupedNumberTextSize];
  char previous[GroupedNumberTextSize];
  unsigned long group = static_cast<unsigned long>(rest % 1000u);
  rest /= 1000u;
  wsprintfA(text, "%lu", group);
  while (rest != 0) {
    // Every group but the leftmost has three digits.
    lstrcpyA(previous, group < 10 ? "00" : group < 100 ? "0" : "");
    lstrcatA(previous, text);
    group = static_cast<unsigned long>(rest % 1000u);
    rest /= 1000u;
    wsprintfA(text, "%lu%s%s", group, separator, previous);
  }
  out[0] = '\0';
  if (negative) lstrcpyA(out, "-");
  lstrcatA(out, text);
}
