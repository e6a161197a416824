// The codec's own: the records of one plane line taken while they lie
// whole in the bytes at hand, for the variant reader.
//
// The common records (solid runs, bit strings, pattern runs of one or two
// bytes) go without a call: each kind has its branch (the kinds come in
// stretches a plane line long, which the branch predictor follows), and its
// bytes are stored in whole pieces, the first 32 whatever its count, only
// longer ones in a loop. So a record reads up to FastInBytes from its start
// and writes up to FastOutSlack bytes beyond its plane line's end: the
// caller's line must have that slack, and the bytes there are not the
// line's (they belong to the plane lines after it, which their own records
// write again). SSE2 where the build has it, eight-byte words elsewhere:
// the same bytes in the line either way.
#pragma once

#include "imgcodec/img_records.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imgcodec {
namespace lines {

// A record's head and a payload of up to 255 bytes read in whole pieces
// of 8 or 16 bytes (256).
constexpr uint32_t FastInBytes = imgrec::RecordHeadBytes + 256;
// A pattern run of two bytes 255 times in whole pieces.
constexpr uint32_t FastOutSlack = 2 * imgrec::MaxBitString + 2;

// Stores in eight-byte words.
struct WordPieces {
  static void Store(uint8_t* at, uint64_t word) { std::memcpy(at, &word, sizeof word); }
  static uint64_t Load(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  // word (little-endian) over out[0, max(32, count rounded up to 8)).
  static void Repeat(uint8_t* out, uint64_t word, uint32_t count) {
    for (uint32_t i = 0; i < 32; i += 8) Store(out + i, word);
    for (uint32_t i = 32; i < count; i += 8) Store(out + i, word);
  }
  // from[0, n) to out[0, n), reading and writing max(32, n rounded up to 8).
  static void Copy(uint8_t* out, const uint8_t* from, uint32_t count) {
    for (uint32_t i = 0; i < 32; i += 8) Store(out + i, Load(from + i));
    for (uint32_t i = 32; i < count; i += 8) Store(out + i, Load(from + i));
  }
};

#if defined(__SSE2__)
// The same in 16-byte vectors.
struct VectorPieces {
  static void Store(uint8_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
  static __m128i Load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  static void Repeat(uint8_t* out, uint64_t word, uint32_t count) {
    const __m128i v = _mm_set1_epi64x(static_cast<long long>(word));
    Store(out, v);
    Store(out + 16, v);
    for (uint32_t i = 32; i < count; i += 16) Store(out + i, v);
  }
  static void Copy(uint8_t* out, const uint8_t* from, uint32_t count) {
    Store(out, Load(from));
    Store(out + 16, Load(from + 16));
    for (uint32_t i = 32; i < count; i += 16) Store(out + i, Load(from + i));
  }
};
using Pieces = VectorPieces;
#else
using Pieces = WordPieces;
#endif

// Records from *at into line from fill, until the line holds lineBytes
// bytes, or the next record starts at or after atEnd (records that start
// before it have FastInBytes to read), or it is a replication record (the
// caller's to judge). Pattern length P, 1 or 2. Returns the new fill,
// beyond lineBytes when the last record ran over (the caller cuts it);
// *at is then after the last record taken.
template <uint32_t P, class Store = Pieces>
uint32_t FastRecords(const uint8_t** at, const uint8_t* atEnd, uint8_t* line, uint32_t fill,
                     uint32_t lineBytes) {
  static_assert(P == 1 || P == 2, "pattern runs of one or two bytes");
  const uint8_t* p = *at;
  while (fill < lineBytes && p < atEnd) {
    const uint32_t b0 = p[0], n = p[1];
    uint8_t* out = line + fill;
    if (b0 != imgrec::RecordEscape && b0 != imgrec::RecordBitString) {
      const uint32_t count = b0 & imgrec::SolidCount;
      Store::Repeat(out, (b0 & imgrec::SolidInk) ? ~uint64_t{0} : 0, count);
      fill += count;
      p += 1;
    } else if (b0 == imgrec::RecordBitString) {
      Store::Copy(out, p + imgrec::RecordHeadBytes, n);
      fill += n;
      p += imgrec::RecordHeadBytes + n;
    } else {
      if (n == 0 && p[2] == imgrec::ReplicationMark) break;
      // The pattern's bytes in turn, the first lowest in each word.
      const uint64_t word = P == 1 ? p[2] * 0x0101010101010101ull
                                   : (p[2] | uint64_t{p[3]} << 8) * 0x0001000100010001ull;
      Store::Repeat(out, word, n * P);
      fill += n * P;
      p += imgrec::RecordHeadBytes + P;
    }
  }
  *at = p;
  return fill;
}

} // namespace lines
} // namespace imgcodec
