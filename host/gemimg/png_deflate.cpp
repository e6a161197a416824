// A one-pass deflate encoder (RFC 1951) in a zlib wrapper (RFC 1950).
//
// Input gathers in a window of 32 KiB of history and 128 KiB of new bytes.
// When the new part is full it is parsed into literals and matches (greedy,
// at most four candidates a place), coded as one block with the cheapest of
// a dynamic Huffman code, the fixed code or stored bytes, and the last 32 KiB
// slide to the front. Code lengths are limited to 15 bits (7 for the code of
// the code lengths) by moving the deepest leaves up, and every code has at
// least two symbols, so that no decoder meets an incomplete code.
#include "gemimg/png_deflate.h"

#include "gemimg/os.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

constexpr uint32_t WindowSize = 32768;
constexpr uint32_t ChunkSize = 1 << 17; // new input coded as one block
constexpr uint32_t BufferSize = WindowSize + ChunkSize;
constexpr uint32_t Slack = 16; // readable bytes past the data, for wide compares
constexpr uint32_t MinMatch = 4;
constexpr uint32_t MaxMatch = 258;
constexpr int HashBits = 15;
constexpr uint32_t StoredMax = 65535;

constexpr int LitLenCodes = 286;
constexpr int DistCodes = 30;
constexpr int CodeLenCodes = 19;
constexpr int EndOfBlock = 256;

constexpr uint8_t CodeLenOrder[CodeLenCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length and distance codes: base value and extra bits of each.
struct Tables {
  uint16_t lenBase[29];
  uint8_t lenExtra[29];
  uint8_t lenCode[MaxMatch + 1]; // length -> code 0..28
  uint16_t distBase[30];
  uint8_t distExtra[30];
  uint8_t distCodeLow[256];  // distance - 1 < 256
  uint8_t distCodeHigh[256]; // (distance - 1) >> 7, for the rest

  Tables() {
    static const uint8_t lx[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    uint32_t base = 3;
    for (int c = 0; c < 29; ++c) {
      lenExtra[c] = lx[c];
      lenBase[c] = static_cast<uint16_t>(c == 28 ? 258 : base);
      if (c < 28) {
        for (uint32_t k = 0; k < (1u << lx[c]) && base + k <= MaxMatch; ++k) {
          lenCode[base + k] = static_cast<uint8_t>(c);
        }
        base += 1u << lx[c];
      }
    }
    lenCode[258] = 28;
    base = 1;
    for (int c = 0; c < 30; ++c) {
      distExtra[c] = static_cast<uint8_t>(c < 4 ? 0 : (c - 2) / 2);
      distBase[c] = static_cast<uint16_t>(base);
      for (uint32_t k = 0; k < (1u << distExtra[c]); ++k) {
        uint32_t d = base + k - 1;
        if (d < 256) distCodeLow[d] = static_cast<uint8_t>(c);
        else distCodeHigh[d >> 7] = static_cast<uint8_t>(c);
      }
      base += 1u << distExtra[c];
    }
  }
  int DistCode(uint32_t distance) const {
    return distance <= 256 ? distCodeLow[distance - 1] : distCodeHigh[(distance - 1) >> 7];
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t Hash(uint32_t v) { return (v * 0x9E3779B1u) >> (32 - HashBits); }

// Bytes equal at a and b, up to limit; both may be read 8 bytes past limit.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit) {
    uint64_t x = Load64(a + n) ^ Load64(b + n);
    if (x) {
      n += static_cast<uint32_t>(__builtin_ctzll(x)) / 8; // little-endian loads
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}

// The zlib stream's checksum. zlib's own takes a few instructions a byte,
// a tenth of the encoder's time; with SSE2 sixteen bytes go at once (the
// byte sums by psadbw, the position-weighted sums by pmaddwd).
uint32_t Adler32(uint32_t adler, const uint8_t* p, size_t n) {
#if defined(__SSE2__)
  constexpr uint32_t Base = 65521;
  constexpr size_t MaxBlocks = 5552 / 16; // sums stay below 2^32 between reductions
  uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsLow = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i weightsHigh = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  auto total = [](__m128i v) {
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return static_cast<uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
  };
  while (n >= 16) {
    const size_t blocks = std::min(n / 16, MaxBlocks);
    n -= blocks * 16;
    // Every byte adds s1 (as it stood before the byte) to s2.
    s2 += s1 * blocks * 16;
    __m128i sums = zero, earlier = zero, weighted = zero;
    for (size_t b = 0; b < blocks; ++b, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      earlier = _mm_add_epi32(earlier, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(
          weighted, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow),
                                  _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh)));
    }
    s1 += total(sums);
    s2 += 16 * total(earlier) + total(weighted);
    s1 %= Base;
    s2 %= Base;
  }
  for (; n > 0; --n) {
    s1 += *p++;
    s2 += s1;
  }
  return static_cast<uint32_t>((s2 % Base) << 16 | (s1 % Base));
#else
  return static_cast<uint32_t>(adler32_z(adler, p, n));
#endif
}

// Code lengths of a Huffman code for freq[0..n), none above limit; symbols
// without frequency get 0.
void BuildLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  std::array<uint32_t, LitLenCodes> sym{};
  int m = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s]) sym[m++] = static_cast<uint32_t>(s);
  }
  if (m == 0) return;
  if (m == 1) {
    lengths[sym[0]] = 1;
    return;
  }
  std::sort(sym.begin(), sym.begin() + m,
            [&](uint32_t a, uint32_t b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  // Two queues: the sorted leaves, and the inner nodes as they are made
  // (whose weights come out sorted too).
  std::array<uint64_t, 2 * LitLenCodes> weight{};
  std::array<int, 2 * LitLenCodes> parent{};
  for (int i = 0; i < m; ++i) weight[i] = freq[sym[i]];
  int leaf = 0, inner = m, made = m;
  auto takeSmallest = [&]() {
    if (leaf < m && (inner >= made || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  for (; made < 2 * m - 1; ++made) {
    int a = takeSmallest();
    int b = takeSmallest();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
  }
  std::array<int, 2 * LitLenCodes> depth{};
  depth[2 * m - 2] = 0;
  for (int i = 2 * m - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
  // Leaves deeper than the limit go to the limit; then leaves at the limit
  // are taken off and shallower ones split until the code is complete again.
  std::array<int, 64> count{};
  for (int i = 0; i < m; ++i) ++count[std::min(depth[i], limit)];
  uint64_t kraft = 0;
  for (int len = 1; len <= limit; ++len)
    kraft += static_cast<uint64_t>(count[len]) << (limit - len);
  while (kraft > (1ull << limit)) {
    --count[limit];
    for (int len = limit - 1; len > 0; --len) {
      if (count[len]) {
        --count[len];
        count[len + 1] += 2;
        break;
      }
    }
    --kraft;
  }
  // The least frequent symbols get the longest codes.
  int i = 0;
  for (int len = limit; len > 0; --len) {
    for (int k = 0; k < count[len]; ++k) lengths[sym[i++]] = static_cast<uint8_t>(len);
  }
}

// Canonical codes, bit-reversed for the least-significant-bit-first stream.
void BuildCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint16_t count[16] = {}, next[16] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint16_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = static_cast<uint16_t>((code + count[len - 1]) << 1);
    next[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    int len = lengths[s];
    if (!len) {
      codes[s] = 0;
      continue;
    }
    uint32_t c = next[len]++, r = 0;
    for (int k = 0; k < len; ++k) r |= ((c >> k) & 1u) << (len - 1 - k);
    codes[s] = static_cast<uint16_t>(r);
  }
}

// Every code gets at least two symbols: a code of one symbol is incomplete,
// which some decoders refuse.
void AtLeastTwo(uint32_t* freq, int n) {
  int used = 0;
  for (int s = 0; s < n && used < 2; ++s) used += freq[s] != 0;
  for (int s = 0; s < n && used < 2; ++s) {
    if (!freq[s]) {
      freq[s] = 1;
      ++used;
    }
  }
}

// Raw deflate of one segment of the stream, after the bytes that precede
// it. The tables (about 1 MiB) are kept from one segment to the next, and
// from one file to the next in a process.
class DeflateCore {
public:
  // The tables in one block: one mapping to make and fault in, not three
  // (a thread that maps memory holds up the page faults of the others).
  DeflateCore()
      : storage_(HeadEntries + BufferSize + (BufferSize + Slack + 3) / 4, 0),
        head_(storage_.data()), seq_(head_ + HeadEntries),
        buffer_(reinterpret_cast<uint8_t*>(seq_ + BufferSize)) {}
  DeflateCore(const DeflateCore&) = delete;
  DeflateCore& operator=(const DeflateCore&) = delete;

  // Codes data[0..size) as deflate blocks appended to out, with the
  // historyBytes (at most 32 KiB) before it as the window. Not final: the
  // segment ends with an empty stored block, on a byte boundary, so that
  // the next segment's bytes follow it. The bytes depend on the arguments
  // only, never on an earlier call.
  void Code(const uint8_t* history, uint32_t historyBytes, const uint8_t* data, size_t size,
            bool final, uint32_t rowStride, std::vector<uint8_t>& out) {
    out_ = &out;
    stride_ = rowStride > 0 && rowStride < WindowSize ? rowStride : 0;
    std::fill(head_, head_ + HeadEntries, 0u);
    base_ = 0;
    lastDist_ = 0;
    bits_ = 0;
    nbits_ = 0;
    count_ = 0;
    litFreq_.fill(0);
    distFreq_.fill(0);
    if (historyBytes > WindowSize) {
      history += historyBytes - WindowSize;
      historyBytes = WindowSize;
    }
    if (historyBytes) std::memcpy(buffer_, history, historyBytes);
    start_ = end_ = historyBytes;
    for (uint32_t p = 0; p + MinMatch <= historyBytes; ++p) Insert(p);
    while (size > 0) {
      if (end_ == BufferSize) {
        CodeChunk(false);
        Slide();
      }
      const size_t n = std::min<size_t>(size, BufferSize - end_);
      std::memcpy(buffer_ + end_, data, n);
      end_ += static_cast<uint32_t>(n);
      data += n;
      size -= n;
    }
    CodeChunk(final);
    Reserve(16);
    if (!final) {
      Put(0, 3); // a stored block, not the last, of no bytes
      if (nbits_ % 8) Put(0, 8 - nbits_ % 8);
      Put(0xFFFF0000u, 32);
    }
    FlushBits();
    if (nbits_) *cursor_++ = static_cast<uint8_t>(bits_); // the last bits, padded with zeros
    bits_ = 0;
    nbits_ = 0;
    Commit();
  }

private:
  void Slide() {
    const uint32_t shift = end_ - WindowSize;
    std::memmove(buffer_, buffer_ + shift, WindowSize);
    end_ = start_ = WindowSize;
    base_ += shift;
  }

  void Insert(uint32_t p) {
    uint32_t* bucket = &head_[Hash(Load32(buffer_ + p)) * 2];
    bucket[1] = bucket[0];
    bucket[0] = base_ + p;
  }

  // Parses [start_, end_) into seq_, counting symbol frequencies.
  void Parse() {
    const uint8_t* buf = buffer_;
    const Tables& t = T();
    uint32_t* seq = seq_;
    uint32_t n = 0;
    uint32_t p = start_;
    const uint32_t end = end_;
    while (p + MinMatch <= end) {
      const uint32_t here = Load32(buf + p);
      const uint32_t at = base_ + p;
      uint32_t* bucket = &head_[Hash(here) * 2];
      const uint32_t d0 = at - bucket[0], d1 = at - bucket[1];
      bucket[1] = bucket[0];
      bucket[0] = at;
      const uint32_t limit = std::min(MaxMatch, end - p);
      const uint32_t reach = std::min(WindowSize, p); // the farthest distance with data
      uint32_t bestLen = 0, bestDist = 0;
      // Places are kept as stream positions, modulo 2^32: a distance is
      // taken only where the buffer has data, and the bytes are compared,
      // so an old or wrapped place costs a look and nothing else.
      auto consider = [&](uint32_t d) {
        if (d - 1 >= reach || Load32(buf + p - d) != here) return;
        uint32_t len = MatchLength(buf + p - d, buf + p, limit);
        // Of two as long, the nearer: fewer extra bits for its distance.
        if (len > bestLen || (len == bestLen && d < bestDist)) {
          bestLen = len;
          bestDist = d;
        }
      };
      // The latest place of the same four bytes (in a run, the byte
      // before); the distance of the last match, where a copy longer than
      // 258 bytes goes on; the row above; the place before the latest.
      consider(d0);
      if (bestLen < limit) consider(lastDist_);
      if (bestLen < limit && stride_ != lastDist_) consider(stride_);
      if (bestLen < limit) consider(d1);
      if (bestLen >= MinMatch) {
        seq[n++] = bestLen << 16 | bestDist;
        lastDist_ = bestDist;
        ++litFreq_[257 + t.lenCode[bestLen]];
        ++distFreq_[t.DistCode(bestDist)];
        // The first and last eight places inside a match go into the hash
        // too; all of them would cost a hash a byte in a run of blank rows,
        // for matches a few hundredths of a percent better.
        const uint32_t last = std::min(p + bestLen, end - MinMatch + 1);
        const uint32_t dense = std::min(last, p + 8);
        uint32_t q = p + 1;
        for (; q < dense; ++q) Insert(q);
        for (q = std::max(q, last > 8 ? last - 8 : 0); q < last; ++q) Insert(q);
        p += bestLen;
      } else {
        seq[n++] = buf[p];
        ++litFreq_[buf[p]];
        ++p;
      }
    }
    for (; p < end; ++p) {
      seq[n++] = buf[p];
      ++litFreq_[buf[p]];
    }
    count_ = n;
  }

  void CodeChunk(bool final) {
    Parse();
    const uint32_t blockStart = start_;
    const uint32_t blockSize = end_ - start_;
    start_ = end_;
    const Tables& t = T();
    litFreq_[EndOfBlock] = 1;

    // Bits common to the two Huffman choices: the extra bits of lengths and
    // distances.
    uint64_t extraBits = 0;
    for (int c = 0; c < 29; ++c)
      extraBits += static_cast<uint64_t>(litFreq_[257 + c]) * t.lenExtra[c];
    for (int c = 0; c < 30; ++c) extraBits += static_cast<uint64_t>(distFreq_[c]) * t.distExtra[c];

    uint64_t fixedBits = 3 + extraBits;
    for (int s = 0; s < LitLenCodes; ++s) {
      fixedBits += static_cast<uint64_t>(litFreq_[s]) * (s < 144   ? 8
                                                         : s < 256 ? 9
                                                         : s < 280 ? 7
                                                                   : 8);
    }
    for (int c = 0; c < DistCodes; ++c) fixedBits += static_cast<uint64_t>(distFreq_[c]) * 5;

    AtLeastTwo(litFreq_.data(), LitLenCodes);
    AtLeastTwo(distFreq_.data(), DistCodes);
    BuildLengths(litFreq_.data(), LitLenCodes, 15, litLen_.data());
    BuildLengths(distFreq_.data(), DistCodes, 15, distLen_.data());
    int hlit = LitLenCodes, hdist = DistCodes;
    while (hlit > 257 && !litLen_[hlit - 1]) --hlit;
    while (hdist > 1 && !distLen_[hdist - 1]) --hdist;
    // The code lengths, run-length coded: (symbol, extra value) pairs.
    uint8_t all[LitLenCodes + DistCodes];
    std::memcpy(all, litLen_.data(), hlit);
    std::memcpy(all + hlit, distLen_.data(), hdist);
    const int total = hlit + hdist;
    runs_.clear();
    std::array<uint32_t, CodeLenCodes> clFreq{};
    for (int i = 0; i < total;) {
      const uint8_t v = all[i];
      int run = 1;
      while (i + run < total && all[i + run] == v) ++run;
      i += run;
      if (v == 0) {
        while (run >= 11) {
          int n = std::min(run, 138);
          runs_.push_back({18, static_cast<uint8_t>(n - 11)});
          run -= n;
        }
        if (run >= 3) {
          runs_.push_back({17, static_cast<uint8_t>(run - 3)});
          run = 0;
        }
      } else {
        runs_.push_back({v, 0});
        --run;
        while (run >= 3) {
          int n = std::min(run, 6);
          runs_.push_back({16, static_cast<uint8_t>(n - 3)});
          run -= n;
        }
      }
      for (; run > 0; --run) runs_.push_back({v, 0});
    }
    for (const Run& r : runs_) ++clFreq[r.symbol];
    AtLeastTwo(clFreq.data(), CodeLenCodes);
    uint8_t clLen[CodeLenCodes];
    BuildLengths(clFreq.data(), CodeLenCodes, 7, clLen);
    int hclen = CodeLenCodes;
    while (hclen > 4 && !clLen[CodeLenOrder[hclen - 1]]) --hclen;

    uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(hclen) + extraBits;
    for (const Run& r : runs_) {
      dynamicBits += clLen[r.symbol] + (r.symbol == 16   ? 2
                                        : r.symbol == 17 ? 3
                                        : r.symbol == 18 ? 7
                                                         : 0);
    }
    for (int s = 0; s < LitLenCodes; ++s) {
      // The frequencies made up for AtLeastTwo are never coded; counting
      // them overstates the cost by a few bits at most.
      dynamicBits += static_cast<uint64_t>(litFreq_[s]) * litLen_[s];
    }
    for (int c = 0; c < DistCodes; ++c)
      dynamicBits += static_cast<uint64_t>(distFreq_[c]) * distLen_[c];

    const uint64_t storedBlocks = blockSize ? (blockSize + StoredMax - 1) / StoredMax : 1;
    const uint64_t storedBits = storedBlocks * (3 + 7 + 32) + 8ull * blockSize;

    const uint64_t bits = std::min({dynamicBits, fixedBits, storedBits});
    Reserve(bits / 8 + 16);
    if (bits == storedBits) {
      WriteStored(blockStart, blockSize, final);
    } else if (bits == fixedBits) {
      for (int s = 0; s < 288; ++s) litLen_[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      for (int c = 0; c < 32; ++c) distLen_[c] = 5;
      BuildCodes(litLen_.data(), 288, litCode_.data());
      BuildCodes(distLen_.data(), 32, distCode_.data());
      Put(final ? 1 : 0, 1);
      Put(1, 2);
      WriteSymbols();
    } else {
      BuildCodes(litLen_.data(), LitLenCodes, litCode_.data());
      BuildCodes(distLen_.data(), DistCodes, distCode_.data());
      uint16_t clCode[CodeLenCodes];
      BuildCodes(clLen, CodeLenCodes, clCode);
      Put(final ? 1 : 0, 1);
      Put(2, 2);
      Put(static_cast<uint32_t>(hlit - 257), 5);
      Put(static_cast<uint32_t>(hdist - 1), 5);
      Put(static_cast<uint32_t>(hclen - 4), 4);
      for (int k = 0; k < hclen; ++k) Put(clLen[CodeLenOrder[k]], 3);
      for (const Run& r : runs_) {
        Put(clCode[r.symbol], clLen[r.symbol]);
        if (r.symbol == 16) Put(r.extra, 2);
        else if (r.symbol == 17) Put(r.extra, 3);
        else if (r.symbol == 18) Put(r.extra, 7);
      }
      WriteSymbols();
    }
    Commit();
    count_ = 0;
    litFreq_.fill(0);
    distFreq_.fill(0);
  }

  void WriteSymbols() {
    const Tables& t = T();
    // A length's code and extra bits go out as one group (at most 20 bits),
    // and so do a distance's (at most 28).
    uint32_t lenBits[MaxMatch + 1];
    uint8_t lenCount[MaxMatch + 1];
    for (uint32_t len = 3; len <= MaxMatch; ++len) {
      const int lc = t.lenCode[len];
      lenBits[len] = litCode_[257 + lc] | (len - t.lenBase[lc]) << litLen_[257 + lc];
      lenCount[len] = static_cast<uint8_t>(litLen_[257 + lc] + t.lenExtra[lc]);
    }
    for (uint32_t i = 0; i < count_; ++i) {
      const uint32_t s = seq_[i];
      if (s < 256) {
        Put(litCode_[s], litLen_[s]);
        continue;
      }
      const uint32_t len = s >> 16, dist = s & 0xFFFF;
      Put(lenBits[len], lenCount[len]);
      const int dc = t.DistCode(dist);
      Put(distCode_[dc] | (dist - t.distBase[dc]) << distLen_[dc], distLen_[dc] + t.distExtra[dc]);
    }
    Put(litCode_[EndOfBlock], litLen_[EndOfBlock]);
  }

  void WriteStored(uint32_t from, uint32_t size, bool final) {
    do {
      const uint32_t n = std::min(size, StoredMax);
      size -= n;
      Put(final && size == 0 ? 1 : 0, 1);
      Put(0, 2);
      if (nbits_ % 8) Put(0, 8 - nbits_ % 8);
      Put(n | (~n & 0xFFFFu) << 16, 32);
      FlushBits();
      std::memcpy(cursor_, buffer_ + from, n);
      cursor_ += n;
      from += n;
    } while (size > 0);
  }

  // The bit writer writes into room made in out_ beforehand.
  void Reserve(uint64_t bytes) {
    used_ = out_->size();
    out_->resize(used_ + bytes);
    cursor_ = out_->data() + used_;
  }
  void Commit() {
    // Whole 32-bit groups are written as they fill; what is left stays in
    // bits_ for the next block.
    out_->resize(static_cast<size_t>(cursor_ - out_->data()));
  }
  void Put(uint32_t value, unsigned count) {
    bits_ |= static_cast<uint64_t>(value) << nbits_;
    nbits_ += count;
    if (nbits_ >= 32) {
      const uint32_t word = static_cast<uint32_t>(bits_);
      cursor_[0] = static_cast<uint8_t>(word);
      cursor_[1] = static_cast<uint8_t>(word >> 8);
      cursor_[2] = static_cast<uint8_t>(word >> 16);
      cursor_[3] = static_cast<uint8_t>(word >> 24);
      cursor_ += 4;
      bits_ >>= 32;
      nbits_ -= 32;
    }
  }
  // At a byte boundary: the pending whole bytes out, for stored data.
  void FlushBits() {
    while (nbits_ >= 8) {
      *cursor_++ = static_cast<uint8_t>(bits_);
      bits_ >>= 8;
      nbits_ -= 8;
    }
  }

  struct Run {
    uint8_t symbol;
    uint8_t extra;
  };

  std::vector<uint8_t>* out_ = nullptr;
  uint32_t stride_ = 0;
  static constexpr uint32_t HeadEntries = 2u << HashBits;
  std::vector<uint32_t> storage_;
  uint32_t* head_;  // two latest places of each hash, as stream positions
  uint32_t* seq_;   // literal byte, or length << 16 | distance
  uint8_t* buffer_; // the window and the new bytes
  uint32_t start_ = 0, end_ = 0;
  uint32_t count_ = 0;
  uint32_t base_ = 0; // the stream position of buffer_[0], modulo 2^32
  std::array<uint32_t, LitLenCodes> litFreq_{};
  std::array<uint32_t, DistCodes> distFreq_{};
  std::array<uint8_t, 288> litLen_{};
  std::array<uint8_t, 32> distLen_{};
  std::array<uint16_t, 288> litCode_{};
  std::array<uint16_t, 32> distCode_{};
  std::vector<Run> runs_;
  uint32_t lastDist_ = 0;
  uint64_t bits_ = 0;
  unsigned nbits_ = 0;
  size_t used_ = 0;
  uint8_t* cursor_ = nullptr;
};

// The encoder of the calling thread, kept for the next segment and the
// next file.
DeflateCore& ThreadCore() {
  thread_local std::unique_ptr<DeflateCore> core;
  if (!core) core = std::make_unique<DeflateCore>();
  return *core;
}

std::atomic<unsigned> g_threadBudget{0}; // 0: not set, one a processor
std::atomic<bool> g_keepThreads{true};

// One segment of the stream: its bytes, the 32 KiB before them, and, once
// coded, its deflate blocks and the Adler-32 of its bytes. Segments are
// kept for the next one and the next file, buffers and all: memory that is
// freed and mapped again costs a page fault a page, and freeing it while
// other threads run interrupts them all.
struct Segment {
  std::vector<uint8_t> history, data, coded;
  uint32_t adler = 1;
  bool final = false;
  bool done = false;
  bool failed = false; // out of memory on a worker: the caller throws
};

void CodeSegment(Segment& s, uint32_t stride, DeflateCore& core) {
  s.coded.clear();
  core.Code(s.history.data(), static_cast<uint32_t>(s.history.size()), s.data.data(), s.data.size(),
            s.final, stride, s.coded);
  s.adler = Adler32(1, s.data.data(), s.data.size());
}

class SegmentedDeflate;

// Segments in flight (coded or waiting to be, not yet joined) for each
// worker: enough that the workers need not wait while the calling thread
// reads its next rows, few enough to bound the memory (half a MiB a worker).
constexpr size_t InFlightPerWorker = 4;

// The worker threads of the process: started when a stream first needs
// them (or WarmDeflate) and kept, waiting, for the next streams (starting
// threads and freeing their tables again for every file cost more than a
// text page's coding), or let go once no stream is left
// (KeepDeflateThreads(false)). Each stream lets at most its own number of
// workers code its segments at once. Never destroyed: the threads may
// still wait on it while the process exits. A child made by fork (a batch
// worker) has none of its parent's threads, and gets a pool of its own.
class WorkerPool {
public:
  static WorkerPool& Get();

  // At least this many threads (at most MaxDeflateThreads - 1), as far as
  // the system lets it make them; how many there are.
  unsigned Start(unsigned threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    retiring_ = false;
    try {
      for (; started_ < std::min(threads, MaxDeflateThreads - 1); ++started_)
        std::thread([this] { Work(); }).detach();
    } catch (const std::system_error&) {
      // No more threads to be had: the ones there are do the work.
    }
    return started_;
  }

  // With the mutex held: an encoder for a stream's own thread, made ready
  // by a worker (null when there is none yet); given back once the segment
  // is coded.
  std::unique_ptr<DeflateCore> TakeCore() {
    if (cores_.empty()) return nullptr;
    std::unique_ptr<DeflateCore> core = std::move(cores_.back());
    cores_.pop_back();
    return core;
  }
  void GiveBackCore(std::unique_ptr<DeflateCore> core) { cores_.push_back(std::move(core)); }

  std::unique_ptr<Segment> TakeSpare() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return nullptr;
    std::unique_ptr<Segment> s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }
  void GiveBack(std::unique_ptr<Segment> s) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A few more than the threads can have in flight.
    if (spare_.size() < InFlightPerWorker * started_ + 4) spare_.push_back(std::move(s));
  }

  // The state every stream shares with the workers.
  std::mutex& Mutex() { return mutex_; }
  void Add(SegmentedDeflate* s) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.push_back(s);
  }
  // With the mutex held.
  void Remove(SegmentedDeflate* s) {
    streams_.erase(std::find(streams_.begin(), streams_.end(), s));
  }
  void Wake() { work_.notify_one(); }
  // The threads leave once no stream is left (KeepDeflateThreads(false)),
  // and free what the pool kept: while the caller syncs its file, rather
  // than at its exit, where each waiting thread must be woken to be ended
  // and every page it touched be unmapped.
  void Retire() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      retiring_ = true;
    }
    work_.notify_all();
  }

private:
  void Work();

  std::mutex mutex_;
  std::condition_variable work_;
  std::vector<SegmentedDeflate*> streams_;
  std::vector<std::unique_ptr<Segment>> spare_;
  std::vector<std::unique_ptr<DeflateCore>> cores_; // for the streams' own threads
  unsigned started_ = 0;                            // threads running (or about to)
  bool retiring_ = false;
  bool callerCoreMade_ = false;
  size_t sparesMade_ = 0;
};

// The zlib stream in segments of DeflateSegmentBytes input bytes, each
// coded on its own with the 32 KiB before it as history and ended on a byte
// boundary, so that the coded segments join in order into one stream.
// Segment boundaries depend on the position in the stream only: the bytes
// are the same whatever the number of threads. With one thread the
// segments are coded here, one by one; with more, by the pool's workers
// (one fewer than threads) and by the calling thread whenever it would
// otherwise wait for one. At most InFlightPerWorker segments a worker are
// in flight, which bounds the memory; they are joined in order as soon as
// they are done, and the caller's OnOutput hears of each.
class SegmentedDeflate final : public IdatCompressor {
public:
  SegmentedDeflate(size_t rowStride, unsigned threads)
      : stride_(static_cast<uint32_t>(rowStride < WindowSize ? rowStride : 0)),
        pool_(WorkerPool::Get()) {
    out_.push_back(0x78); // deflate, 32 KiB window
    out_.push_back(0x01); // fastest compression, check bits
    current_ = NewSegment();
    if (threads > 1) {
      // Started now, so that they are ready when the first segment is.
      workers_ = std::min(threads - 1, pool_.Start(threads - 1));
      if (workers_) pool_.Add(this);
    }
  }

  ~SegmentedDeflate() override {
    if (workers_) {
      std::unique_lock<std::mutex> lock(pool_.Mutex());
      pending_.clear();
      done_.wait(lock, [this] { return busy_ == 0; });
      pool_.Remove(this);
    }
    for (std::unique_ptr<Segment>& s : inFlight_) pool_.GiveBack(std::move(s));
    if (current_) pool_.GiveBack(std::move(current_));
    if (workers_ && !g_keepThreads) pool_.Retire();
  }

  void Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      if (current_->data.size() == DeflateSegmentBytes) Submit(false);
      const size_t n = std::min(size, DeflateSegmentBytes - current_->data.size());
      current_->data.insert(current_->data.end(), data, data + n);
      data += n;
      size -= n;
    }
  }

  void Finish() override {
    Submit(true);
    Collect(0);
    for (int shift = 24; shift >= 0; shift -= 8)
      out_.push_back(static_cast<uint8_t>(adler_ >> shift));
    Taken();
  }

private:
  friend class WorkerPool;

  // With the pool's mutex held.
  bool WantsWorker() const { return !pending_.empty() && busy_ < workers_; }

  std::unique_ptr<Segment> NewSegment() {
    std::unique_ptr<Segment> s = pool_.TakeSpare();
    if (!s) {
      s = std::make_unique<Segment>();
      s->data.reserve(DeflateSegmentBytes);
    }
    s->data.clear();
    s->history.clear();
    s->done = false;
    s->failed = false;
    s->final = false;
    return s;
  }

  void Submit(bool final) {
    std::unique_ptr<Segment> next = final ? nullptr : NewSegment();
    if (next) {
      const size_t keep = std::min<size_t>(WindowSize, current_->data.size());
      next->history.assign(current_->data.end() - static_cast<ptrdiff_t>(keep),
                           current_->data.end());
    }
    current_->final = final;
    if (workers_ == 0) {
      CodeSegment(*current_, stride_, ThreadCore());
      Join(*current_);
      pool_.GiveBack(std::move(current_));
    } else {
      Segment* s = current_.get();
      inFlight_.push_back(std::move(current_));
      bool wake;
      {
        std::lock_guard<std::mutex> lock(pool_.Mutex());
        pending_.push_back(s);
        wake = busy_ < workers_;
      }
      if (wake) pool_.Wake();
      Collect(InFlightPerWorker * workers_);
    }
    current_ = std::move(next);
  }

  // Joins the done segments at the front of the stream, and more, until
  // at most keep are in flight: rather than wait for a worker, this thread
  // codes the next waiting segment itself.
  void Collect(size_t keep) {
    std::unique_lock<std::mutex> lock(pool_.Mutex());
    while (!inFlight_.empty()) {
      if (!inFlight_.front()->done) {
        if (inFlight_.size() <= keep) return;
        if (pending_.empty()) {
          done_.wait(lock);
          continue;
        }
        Segment* s = pending_.front();
        pending_.pop_front();
        std::unique_ptr<DeflateCore> core = pool_.TakeCore();
        lock.unlock();
        if (!core) core = std::make_unique<DeflateCore>();
        CodeSegment(*s, stride_, *core);
        lock.lock();
        s->done = true;
        pool_.GiveBackCore(std::move(core));
        continue;
      }
      std::unique_ptr<Segment> s = std::move(inFlight_.front());
      inFlight_.pop_front();
      lock.unlock();
      if (s->failed) throw std::bad_alloc();
      Join(*s);
      pool_.GiveBack(std::move(s));
      Taken();
      lock.lock();
    }
  }

  void Join(const Segment& s) {
    out_.insert(out_.end(), s.coded.begin(), s.coded.end());
    adler_ = static_cast<uint32_t>(
        adler32_combine(adler_, s.adler, static_cast<z_off_t>(s.data.size())));
  }

  const uint32_t stride_;
  WorkerPool& pool_;
  unsigned workers_ = 0; // the pool's threads this stream may use at once
  std::unique_ptr<Segment> current_;
  std::deque<std::unique_ptr<Segment>> inFlight_; // in stream order
  uint32_t adler_ = 1;
  // With the pool's mutex held: the segments waiting for a thread, and how
  // many workers code this stream's segments now.
  std::deque<Segment*> pending_;
  unsigned busy_ = 0;
  std::condition_variable done_; // a worker finished one of this stream's segments
};

WorkerPool& WorkerPool::Get() {
  static std::mutex made;
  static WorkerPool* pool = nullptr;
#if !defined(_WIN32)
  static pid_t owner = 0;
  std::lock_guard<std::mutex> lock(made);
  if (!pool || owner != ::getpid()) {
    pool = new WorkerPool; // the parent's, in a child made by fork, is left alone
    owner = ::getpid();
  }
#else
  std::lock_guard<std::mutex> lock(made);
  if (!pool) pool = new WorkerPool;
#endif
  return *pool;
}

void WorkerPool::Work() {
  // The tables made (and their pages touched) before the first segment
  // comes, while the caller is still reading its input. Until a stream
  // comes (WarmDeflate), or once a worker runs out of work (the first
  // segments go first), the workers make the tables of the caller's thread
  // and spare segments too. A thread without memory for its tables takes
  // no work: the streams' own threads do it.
  std::unique_lock<std::mutex> lock(mutex_);
  std::unique_ptr<DeflateCore> mine = TakeCore();
  if (!mine) {
    lock.unlock();
    try {
      mine = std::make_unique<DeflateCore>();
    } catch (const std::bad_alloc&) {
      lock.lock();
      --started_;
      return;
    }
    lock.lock();
  }
  DeflateCore& core = *mine;
  bool worked = false;
  for (;;) {
    SegmentedDeflate* stream = nullptr;
    for (SegmentedDeflate* s : streams_) {
      if (s->WantsWorker()) {
        stream = s;
        break;
      }
    }
    if (!stream) {
      if (retiring_ && streams_.empty()) {
        // Each takes its tables with it, and the last one the kept
        // segments and encoders: freed now, while the caller syncs its
        // file, rather than by the process's end.
        std::vector<std::unique_ptr<Segment>> spares;
        std::vector<std::unique_ptr<DeflateCore>> cores;
        if (--started_ == 0) {
          spares.swap(spare_);
          cores.swap(cores_);
          callerCoreMade_ = false;
          sparesMade_ = 0;
        }
        lock.unlock();
        return;
      }
      if ((worked || streams_.empty()) && !callerCoreMade_) {
        callerCoreMade_ = true;
        lock.unlock();
        std::unique_ptr<DeflateCore> caller;
        try {
          caller = std::make_unique<DeflateCore>();
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        if (caller) cores_.push_back(std::move(caller));
        continue;
      }
      if (streams_.empty() && sparesMade_ < InFlightPerWorker * started_) {
        ++sparesMade_;
        lock.unlock();
        std::unique_ptr<Segment> spare;
        try {
          spare = std::make_unique<Segment>();
          // The pages touched here rather than by the caller.
          spare->data.resize(DeflateSegmentBytes);
          spare->data.clear();
          spare->history.resize(WindowSize);
          spare->history.clear();
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        if (spare) spare_.push_back(std::move(spare));
        continue;
      }
      work_.wait(lock);
      continue;
    }
    Segment* s = stream->pending_.front();
    stream->pending_.pop_front();
    ++stream->busy_;
    lock.unlock();
    worked = true;
    bool failed = false;
    try {
      CodeSegment(*s, stream->stride_, core);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    lock.lock();
    s->failed = failed;
    s->done = true;
    --stream->busy_;
    stream->done_.notify_all();
  }
}

} // namespace

void SetDeflateThreadBudget(unsigned threads) { g_threadBudget = threads; }

void KeepDeflateThreads(bool keep) { g_keepThreads = keep; }

unsigned DeflateThreads() {
  if (const char* env = std::getenv("GEMIMG_THREADS")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(env, &end, 10);
    if (end != env && *end == '\0' && n >= 1)
      return static_cast<unsigned>(std::min<unsigned long>(n, MaxDeflateThreads));
  }
  unsigned n = g_threadBudget ? g_threadBudget.load() : os::ProcessorCount();
  return std::max(1u, std::min(n, MaxDeflateThreads));
}

void WarmDeflate() {
  const unsigned threads = DeflateThreads();
  if (threads > 1) WorkerPool::Get().Start(threads - 1);
}

std::unique_ptr<IdatCompressor> MakeFastDeflate(size_t rowStride, unsigned threads) {
  return std::make_unique<SegmentedDeflate>(rowStride, threads ? threads : DeflateThreads());
}
