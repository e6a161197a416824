// The codec's own: the 8 x 8 bit transpose that turns eight plane bytes
// into eight pixels and back (the reader and the writer of bit planes).
#pragma once

#include <cstdint>

namespace imgcodec {

// Transposes the 8 x 8 bit matrix held in x: bit j of byte i goes to bit i
// of byte j (three swap stages of 1, 2 and 4 bits). Its own inverse.
inline uint64_t TransposeBits8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

} // namespace imgcodec
