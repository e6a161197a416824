// Generated images for the benchmarks: deterministic rows of any width and
// line number, made one row at a time so that even a 65,535 by 65,535 image
// never needs more than a row of memory.
//
//   Text   black and white like a typed page: glyph rows of short runs with
//          blank lines between them and wide blank margins.
//   Photo  16 colours like a dithered scan: a smooth field under a random
//          dither, so plane bytes change almost every byte (few runs).
//   Noise  the worst case in black and white, and Noise16 in 16 colours: no
//          two neighbouring bytes equal in any byte line (plane line) and no
//          two lines equal, so there is no run and no replication.
#pragma once

#include <cstdint>
#include <string>

enum class Workload { Text, Photo, Noise, Noise16 };

bool ParseWorkload(const std::string& name, Workload* kind);
const char* WorkloadName(Workload kind);
// Photo and Noise16 are 16 colours, Text and Noise black and white.
bool WorkloadIsColour(Workload kind);

// A black-and-white row: (width + 7) / 8 bytes, most significant bit
// leftmost, 1 = ink (as in PBM), the bits past the width 0.
void WorkloadMonoRow(Workload kind, uint32_t width, uint32_t y, uint8_t* row);

// A 16-colour row: width palette indices 0-15, one a byte.
void WorkloadIndexRow(Workload kind, uint32_t width, uint32_t y, uint8_t* row);
