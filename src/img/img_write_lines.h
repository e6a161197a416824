// ImgWriteLines: the scan lines of an IMG file being written, pulled from the
// host one line ahead, folded into vertical replication records where lines
// repeat, split into the byte lines of the image's data type and encoded.
#pragma once

#include "platform/line_proc.h"
#include "platform/platform.h"

#include <cstdint>

constexpr uint32_t PaletteRemapSize = 16;

// Module-wide, set by vxImgFileWrite before each write and kept between
// calls: entry i is the StandardPalette index that host index i is written
// as, when PaletteRemapActive is 1.
extern uint8_t PaletteRemap[PaletteRemapSize];
extern uint8_t PaletteRemapActive;

// The bytes of a host line that the path of dataType reads for an image of
// width pixels: width (8-bit, 16-colour), 3 x width (true colour), 2 x width
// (hi-colour), (width + 7) / 8 (black and white); 0 for an unknown type.
uint32_t ImgHostLineBytesNeeded(int32_t dataType, uint32_t width);

// Writes the scan lines at the file's current position. headerWords are the
// nine header words as numbers; planeLineBytes is P, hostLineLength is L.
// The caller guarantees that L covers ImgHostLineBytesNeeded for the data
// type, that P is (width + 7) / 8 on the black-and-white and 16-colour paths,
// and that 2 x L + 16 fits in 32 bits. Every host line must be readable for
// L bytes. Returns 1 when all lines were written, 0 on failure (reported,
// except when LineProc returned 0) and -1 when the host cancelled.
int32_t VX_STDCALL ImgWriteLines(HFILE file, int32_t dataType, const uint16_t* headerWords,
                                 intptr_t context, WriteLineProc lineProc, uint32_t planeLineBytes,
                                 uint32_t hostLineLength);
