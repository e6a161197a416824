// The codec's own: the 8 x 8 bit transpose that turns eight plane bytes
// into eight pixels and back (the reader and the writer of bit planes).
#pragma once

#include <cstdint>
#include <cstring>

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

// Bit 0 of each of the first `count` (at most 8) bytes at `bytes`, the
// first byte's in bit 7 and the missing ones 0: eight pixels of one plane
// made its byte. The bytes are taken as a word whose low byte is the first;
// with every other bit clear, byte j (bit 8j) meets byte i of the multiplier
// (bit 9i) at bit 8j + 9i, which is bit 63 - j where i + j = 7 and below bit
// 56 or above bit 63 otherwise, no two on one bit: nothing carries.
inline uint8_t GatherBit0s(const uint8_t* bytes, uint32_t count) {
  uint64_t x = 0;
  std::memcpy(&x, bytes, count);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  x &= 0x0101010101010101ull;
  return static_cast<uint8_t>((x * 0x8040201008040201ull) >> 56);
}

} // namespace imgcodec
