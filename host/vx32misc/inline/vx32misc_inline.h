// The utility library's short fill and copy as inline code, for the native
// build, which links this stand-in into the plug-in: a call of MiscMemCopy
// or of MiscMemFillPattern with a one-byte pattern, made by the plug-in for
// every record, becomes a few stores in its record loop. The bytes stored
// are those the calls store. Only the native configuration sees this header
// (GEMIMG_MISC_INLINE); the DLL calls VX32MISC.
#pragma once

#include <cstdint>
#include <cstring>

namespace vx32misc_inline {

// The longest count MiscStoreBlocks takes.
constexpr uint32_t ShortMax = 64;

// ShortMax copies of every byte value: a one-byte fill of up to ShortMax
// bytes is a copy from its row. Only the rows used are ever touched.
struct SplatRows {
  uint8_t row[256][ShortMax];
};
inline constexpr SplatRows Splat = [] {
  SplatRows s{};
  for (uint32_t v = 0; v < 256; ++v)
    for (uint32_t i = 0; i < ShortMax; ++i) s.row[v][i] = static_cast<uint8_t>(v);
  return s;
}();

// x == k ? a : b as a compare and a conditional move: the compiler would
// otherwise turn some of these back into jumps on conditions that follow no
// pattern, and the compare feeds the move directly.
template <class T> inline T ChooseIfEqual(uint32_t x, uint32_t k, T a, T b) {
#if defined(__x86_64__)
  __asm__("cmp %[k], %[x]\n\tcmove %[a], %[b]"
          : [b] "+r"(b)
          : [a] "r"(a), [x] "r"(x), [k] "ri"(k)
          : "cc");
  return b;
#else
  return x == k ? a : b;
#endif
}

// A copy of count bytes (0 to ShortMax) from `from`, or a one-byte fill
// from its splat row, as four 16-byte blocks from out, at 0, min(16, last),
// min(32, last) and last = count - 16 (all at 0 for fewer than 16 bytes),
// so that the length costs no hard-to-predict branch. It writes up to 16
// bytes past out + count, which the caller writes over or puts back; `from`
// must be readable for max(count, 16) bytes.
inline void MiscStoreBlocks(uint8_t* out, const uint8_t* from, uint32_t count) {
  const uint32_t last = count > 16 ? count - 16 : 0;
  const uint32_t second = last < 16 ? last : 16, third = last < 32 ? last : 32;
  uint8_t a[16], b[16], c[16], d[16];
  std::memcpy(a, from, 16);
  std::memcpy(b, from + second, 16);
  std::memcpy(c, from + third, 16);
  std::memcpy(d, from + last, 16);
  std::memcpy(out, a, 16);
  std::memcpy(out + second, b, 16);
  std::memcpy(out + third, c, 16);
  std::memcpy(out + last, d, 16);
}

// Copies count bytes (at least 16) in 16-byte blocks, the last one ending
// where the bytes end; to and from do not overlap.
inline void MiscCopyBlocks(uint8_t* to, const uint8_t* from, uint32_t count) {
  uint8_t block[16];
  for (uint32_t i = 0; i + 16 < count; i += 16) {
    std::memcpy(block, from + i, 16);
    std::memcpy(to + i, block, 16);
  }
  std::memcpy(block, from + count - 16, 16);
  std::memcpy(to + count - 16, block, 16);
}

} // namespace vx32misc_inline
