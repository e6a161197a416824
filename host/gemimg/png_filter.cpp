// PNG row filters: the choice in one pass, then the chosen filter once.
#include "gemimg/png_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>

namespace pngfilter {
namespace {

// The distances of a + b - c from a, b and c, with the common terms cancelled. Ties go to a, then
// b, then c, the order a PNG decoder also uses, so it must not change. For a = 10, b = 20, c = 12
// they are 8, 2 and 6, and b is taken.
inline uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A filtered byte's weight in the choice: its distance from zero as a signed byte.
inline uint32_t Weight(uint8_t v) { return v < 128 ? v : 256u - v; }

// The neighbours come as int so that a + b keeps its ninth bit: 200 and 100 average to 150, not
// 22. The cast then takes the difference modulo 256 (5 - 10 gives 251), which a decoder undoes by
// adding modulo 256.
inline uint8_t FilterByte(uint8_t kind, int x, int a, int b, int c) {
  switch (kind) {
  case Sub: return static_cast<uint8_t>(x - a);
  case Up: return static_cast<uint8_t>(x - b);
  case Average: return static_cast<uint8_t>(x - (a + b) / 2);
  case Paeth: return static_cast<uint8_t>(x - PaethPredictor(a, b, c));
  default: return static_cast<uint8_t>(x);
  }
}

// The choice among five sums: None first, a later one only when less.
inline uint8_t Least(const uint64_t (&sum)[5]) {
  uint8_t best = None;
  for (uint8_t k = Sub; k <= Paeth; ++k) {
    if (sum[k] < sum[best]) best = k;
  }
  return best;
}

// The sums of the bytes from `from` to n, added to sum.
void SumTail(const uint8_t* row, const uint8_t* up, size_t from, size_t n, unsigned bpp,
             uint64_t (&sum)[5]) {
  for (size_t i = from; i < n; ++i) {
    // The signed index may fall below zero: at i = 0 with bpp 3, row[-3] is one of the zeros kept
    // before the row.
    const int x = row[i], a = row[static_cast<ptrdiff_t>(i) - bpp], b = up[i],
              c = up[static_cast<ptrdiff_t>(i) - bpp];
    sum[None] += Weight(static_cast<uint8_t>(x));
    sum[Sub] += Weight(static_cast<uint8_t>(x - a));
    sum[Up] += Weight(static_cast<uint8_t>(x - b));
    sum[Average] += Weight(static_cast<uint8_t>(x - (a + b) / 2));
    sum[Paeth] += Weight(static_cast<uint8_t>(x - PaethPredictor(a, b, c)));
  }
}

// Neighbours are read from row and up, never from out, because the filters work on unfiltered
// bytes; out must therefore not overlap row.
void ApplyTail(uint8_t kind, const uint8_t* row, const uint8_t* up, size_t from, size_t n,
               unsigned bpp, uint8_t* out) {
  for (size_t i = from; i < n; ++i) {
    out[i] = FilterByte(kind, row[i], row[static_cast<ptrdiff_t>(i) - bpp], up[i],
                        up[static_cast<ptrdiff_t>(i) - bpp]);
  }
}

#if defined(__SSE2__)
struct Block {
  __m128i x, a, b, c; // the bytes, their left, upper and upper-left neighbours
};

// Reads sixteen bytes from i, so the caller keeps i + 16 <= n. The loads are unaligned, since i -
// bpp seldom falls on a 16-byte boundary.
inline Block LoadBlock(const uint8_t* row, const uint8_t* up, size_t i, unsigned bpp) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i - bpp))};
}

// Each lane of mask must be all ones or all zeros, as the compares leave it.
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor of eight pixels' bytes, in 16-bit lanes.
inline __m128i PaethHalf(__m128i a, __m128i b, __m128i c) {
  // bc + ac equals a + b - 2c, so pc needs no further widening or multiplication; it stays within
  // 510 either way.
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
  // The scalar tests turned round, as SSE2 compares signed lanes for greater, not for less or
  // equal. Equal distances leave the masks clear, so ties still go to a, then b.
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  return Select(notA, Select(notB, c, b), a);
}

inline __m128i PaethBlock(const Block& k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = PaethHalf(_mm_unpacklo_epi8(k.a, zero), _mm_unpacklo_epi8(k.b, zero),
                                _mm_unpacklo_epi8(k.c, zero));
  const __m128i high = PaethHalf(_mm_unpackhi_epi8(k.a, zero), _mm_unpackhi_epi8(k.b, zero),
                                 _mm_unpackhi_epi8(k.c, zero));
  // The pack cannot saturate: every lane holds one of a, b or c, thus 0 to 255.
  return _mm_sub_epi8(k.x, _mm_packus_epi16(low, high));
}

inline __m128i AverageBlock(const Block& k) {
  // pavgb rounds up; the filter rounds down.
  const __m128i odd = _mm_and_si128(_mm_xor_si128(k.a, k.b), _mm_set1_epi8(1));
  // For a = 3 and b = 4 the rounded average is 4 and odd is 1, which gives 3, the same as 7 / 2.
  return _mm_sub_epi8(k.x, _mm_sub_epi8(_mm_avg_epu8(k.a, k.b), odd));
}

inline __m128i FilterBlock(uint8_t kind, const Block& k) {
  switch (kind) {
  case Sub: return _mm_sub_epi8(k.x, k.a);
  case Up: return _mm_sub_epi8(k.x, k.b);
  case Average: return AverageBlock(k);
  case Paeth: return PaethBlock(k);
  default: return k.x;
  }
}

// Two 64-bit sums of the sixteen bytes' weights.
inline __m128i WeightSums(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  // The unsigned minimum of v and -v is Weight for each byte: 251 gives 5, and 128 stays 128. The
  // sum against zero then adds up each half of eight bytes.
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline uint64_t Total(__m128i v) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
#endif

} // namespace

uint8_t ChooseScalar(const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp) {
  uint64_t sum[5] = {};
  SumTail(row, up, 0, n, bpp, sum);
  return Least(sum);
}

void ApplyScalar(uint8_t kind, const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp,
                 uint8_t* out) {
  ApplyTail(kind, row, up, 0, n, bpp, out);
}

#if defined(__SSE2__)
bool Simd() { return true; }

uint8_t Choose(const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp) {
  __m128i none = _mm_setzero_si128(), sub = none, upper = none, average = none, paeth = none;
  size_t i = 0;
  // Whole blocks only, so nothing past n is read: with n = 35 the blocks start at 0 and 16, and
  // SumTail takes bytes 32 to 34.
  for (; i + 16 <= n; i += 16) {
    const Block k = LoadBlock(row, up, i, bpp);
    none = _mm_add_epi64(none, WeightSums(k.x));
    sub = _mm_add_epi64(sub, WeightSums(_mm_sub_epi8(k.x, k.a)));
    upper = _mm_add_epi64(upper, WeightSums(_mm_sub_epi8(k.x, k.b)));
    average = _mm_add_epi64(average, WeightSums(AverageBlock(k)));
    paeth = _mm_add_epi64(paeth, WeightSums(PaethBlock(k)));
  }
  // In the order of the filter enum, since Least returns the index as the kind.
  uint64_t sum[5] = {Total(none), Total(sub), Total(upper), Total(average), Total(paeth)};
  SumTail(row, up, i, n, bpp, sum);
  return Least(sum);
}

void Apply(uint8_t kind, const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp,
           uint8_t* out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // The store is unaligned because out may start anywhere; the PNG writer passes the byte after
    // the filter byte.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     FilterBlock(kind, LoadBlock(row, up, i, bpp)));
  }
  ApplyTail(kind, row, up, i, n, bpp, out);
}
#else
bool Simd() { return false; }

uint8_t Choose(const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp) {
  return ChooseScalar(row, up, n, bpp);
}

void Apply(uint8_t kind, const uint8_t* row, const uint8_t* up, size_t n, unsigned bpp,
           uint8_t* out) {
  ApplyScalar(kind, row, up, n, bpp, out);
}
#endif

} // namespace pngfilter
