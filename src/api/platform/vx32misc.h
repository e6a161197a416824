// The seven operations the plug-in takes from the host's utility library
// VX32MISC, imported by ordinal (20, 21, 22, 24, 25, 30, 44). All use the
// convention in which the caller removes the arguments.
#pragma once

#include "platform/platform.h"

#include <cstdint>

extern "C" {

// 20: called once at WM_INITDIALOG by both dialog procedures.
int VX_CDECL MiscDialogSetup(HWND dialog, int flag);
// 21: copies count bytes; correct also when destination lies below an
// overlapping source (the decoder moves its buffer tail this way).
void VX_CDECL MiscMemCopy(void* destination, const void* source, uint32_t count);
// 22: writes the pattern repeatCount times back to back.
void VX_CDECL MiscMemFillPattern(void* destination, const void* pattern, uint32_t patternLength,
                                 uint32_t repeatCount);
// 24: turns a 1-bit line into another of the same length; an involution.
void VX_CDECL MiscMonoLineCopy(void* destination, const void* source, uint32_t count);
// 25: 0 when the count bytes are equal.
int VX_CDECL MiscMemCompare(const void* first, const void* second, uint32_t count);
// 30: converts pixelCount 2-byte pixels into 3-byte pixels of the true-colour
// component order.
void VX_CDECL MiscHiColorToRgb(void* destination, const void* source, uint32_t pixelCount);
// 44: shows or records a failure report; text lives only during the call.
void VX_CDECL MiscShowError(int32_t moduleCode, int32_t routineNumber, int32_t siteNumber,
                            int32_t messageId, const char* text);
}
