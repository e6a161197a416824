// PNG row filters for the writer: the choice of filter (libpng's rule, the
// least sum of the filtered bytes taken as signed, None first and then Sub,
// Up, Average and Paeth, a later one only when strictly less) in one pass
// over the row that keeps five sums and stores nothing, then the chosen
// filter written once. With SSE2 sixteen bytes go at once (the sums by
// psadbw); the scalar routines give the same bytes and are kept for other
// processors and for the tests that compare the two.
//
// Contract of every routine: row and up hold n bytes each (up is the row
// above, unfiltered; zeros for the first row), and the bpp bytes before
// row[0] and before up[0] are readable and zero, so that the left
// neighbours of the first pixel need no test. bpp is 1 (grey) to 3 (RGB),
// at most 8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngfilter {

enum : uint8_t { None, Sub, Up, Average, Paeth };

// The bytes of zeros a row buffer keeps before its first byte.
constexpr size_t LeadBytes = 16;

uint8_t Choose(const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp);
// Writes row filtered by kind (Sub to Paeth) to out, n bytes.
void Apply(uint8_t kind, const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp,
           uint8_t* out);

uint8_t ChooseScalar(const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp);
void ApplyScalar(uint8_t kind, const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp,
                 uint8_t* out);

// Whether Choose and Apply use SSE2 in this build.
bool Simd();

} // namespace pngfilter
