// The scan-line decoder and its module-wide state, shared with the reader.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Bytes of file data the decoder keeps in the read buffer, and the size the
// reader allocates for it.
constexpr uint32_t ReadBufferDataBytes = 8192;
constexpr uint32_t ReadBufferBytes = 8208;

// Decoder state; every counter wraps modulo 65,536. The reader resets it
// (readBufferPos, planeLineFill 0; replicationCount 1) and does the first
// read, which sets readBufferFill.
extern uint16_t readBufferFill;   // valid bytes at the start of the read buffer
extern uint16_t readBufferPos;    // next unread byte
extern uint16_t planeLineFill;    // bytes written so far into the current plane line
extern uint16_t replicationCount; // image lines the scan line being decoded stands for

// Decodes one scan line: `planes` plane lines of planeLineBytes each, plane 0
// at destination, every next plane directly after the bytes actually written
// for the one before. Never writes at or beyond destination +
// destinationBytes. Returns `planes`, or 0 after reporting a read failure, a
// file that ended within the scan line, a record that does not fit the
// destination, or a pattern run that cannot fit the read buffer.
int32_t VX_STDCALL ImgDecodeLine(HFILE file, uint8_t* destination, uint8_t* readBuffer,
                                 uint16_t planeLineBytes, uint8_t planes, uint16_t patternLength,
                                 uint32_t destinationBytes);
