// The host's line callbacks. A line pointer cell holds the address of a line
// buffer; the reader hands the host the cell's address, and the writing
// callback returns the address of a cell of the host's.
#pragma once

#include "platform/platform.h"

#include <cstdint>

typedef void* LinePointer;

// Reading direction: nine arguments, result above 0 to go on.
typedef int32_t(VX_STDCALL* ReadLineProc)(intptr_t context, int32_t zero, int32_t lineNumber,
                                          int32_t width, int32_t one, LinePointer* cell,
                                          int32_t flags, int32_t minusOne, int32_t seven);

// Writing direction: eight arguments; the result is 0 (failure), -1 (cancel)
// or the address of a cell that holds the address of the requested line.
typedef intptr_t(VX_STDCALL* WriteLineProc)(intptr_t context, int32_t zero, int32_t lineIndex,
                                            int32_t width, int32_t one, int32_t flags,
                                            int32_t minusOne, int32_t seven);

// Flags of both directions.
constexpr int32_t LineFlagAny = 1;
constexpr int32_t LineFlagLast = 2;
constexpr int32_t LineFlagFirst = 4;

inline int32_t LineFlags(uint32_t line, uint32_t height) {
  int32_t flags = LineFlagAny;
  if (line == 0) flags |= LineFlagFirst;
  if (line + 1 == height) flags |= LineFlagLast;
  return flags;
}
