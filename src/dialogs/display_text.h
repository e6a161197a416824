// Text routines of the properties box: a path fitted into a short field, and
// a byte count with the user's thousands separator.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// The longest path ShortenPath considers; a larger maximum is taken as this.
constexpr int32_t ShortenPathLimit = 260;

// Fits path (changed in place) into `maximum` characters by putting "...\"
// after its first three characters in place of leading directories. Returns
// 1. The text can end up to four characters longer than it was (a file name
// too long to fit even with every directory removed): the buffer must have
// room for that. A path whose last backslash stands before its third
// character has no such prefix and is left as it is.
int32_t VX_STDCALL ShortenPath(char* path, int32_t maximum);

// Room for any value of FormatGroupedNumber, terminator included.
constexpr int GroupedNumberTextSize = 28;

// value in decimal with the profile's thousands separator ("intl",
// "sThousand", first character only, default ",") between groups of three
// digits. A negative value gets a leading minus sign before its grouped
// magnitude. out must hold GroupedNumberTextSize characters.
void VX_STDCALL FormatGroupedNumber(int64_t value, char* out);
