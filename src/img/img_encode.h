// ImgEncodeLine: one line of bytes as GEM IMG scan-line records (solid runs,
// one-byte pattern runs and bit strings), by the rules of img_records.h.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Encodes count bytes of source into destination, which must hold
// imgrec::EncodeBound(count) bytes, and returns the bytes written. The
// source is only read. Counts are 32-bit so that lines of the widest
// true-colour and 8-bit images (up to 3 x 65,535 bytes) encode without
// wrapping. A count of 0 writes nothing.
uint32_t VX_STDCALL ImgEncodeLine(uint8_t* destination, const uint8_t* source, uint32_t count);
