// ImgEncodeLine: one line of bytes as GEM IMG scan-line records (solid runs,
// one-byte pattern runs and bit strings; the grammar is the decoder's).
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Longest run of either run record, and longest bit string.
constexpr uint32_t ImgEncodeMaxRun = 127;
constexpr uint32_t ImgEncodeMaxBitString = 255;

// Worst-case output for a line of count bytes: 2 x count + 1.
constexpr uint32_t ImgEncodeBound(uint32_t count) { return 2 * count + 1; }

// Encodes count bytes of source into destination, which must hold
// ImgEncodeBound(count) bytes, and returns the bytes written. The source is
// only read. Counts are 32-bit so that lines of the widest true-colour and
// 8-bit images (up to 3 x 65,535 bytes) encode without wrapping. A count of
// 0 writes nothing.
uint32_t VX_STDCALL ImgEncodeLine(uint8_t* destination, const uint8_t* source, uint32_t count);
