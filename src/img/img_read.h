// Internal routines of the image reader.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Merges four bit planes into one pixel value a byte: bit 7 - p of byte x of
// plane j becomes bit j of pixel 8x + p; plane j's line starts at j x L.
// Writes min(width, 8 x L) bytes. The count of planes is always 4, the only
// one the reader has (the argument stays for the routine's interface).
void VX_STDCALL ImgMergePlanes(uint8_t* destination, const uint8_t* planeLines, uint8_t planes,
                               uint16_t planeLineBytes, uint16_t width);
