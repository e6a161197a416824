// The scan-line encoder. One pass, no allocation, and every choice rests on
// the bytes up to the current one (they are only compared eight at a time,
// never read past the line). Two equal neighbours always open a run; a run
// ends at a different byte or at 127 bytes, a stretch of literals at 255
// bytes. Runs of 0x00 and 0xFF become one-byte solid runs, other runs a
// pattern run with a one-byte pattern, whatever pattern length the header
// declares.
#include "img/img_encode.h"

#include "platform/vx32misc.h"

#include <cstring>

namespace {

constexpr uint8_t RecordBitString = 0x80;
constexpr uint8_t RecordPatternRun = 0x00;
constexpr uint8_t SolidRunInk = 0x80; // solid run of 0xFF bytes

uint32_t PutBitString(uint8_t* out, const uint8_t* bytes, uint32_t count) {
  out[0] = RecordBitString;
  out[1] = static_cast<uint8_t>(count);
  MiscMemCopy(out + 2, bytes, count);
  return count + 2;
}

uint32_t PutRun(uint8_t* out, uint8_t value, uint32_t count) {
  if (value == 0x00) {
    out[0] = static_cast<uint8_t>(count);
    return 1;
  }
  if (value == 0xFF) {
    out[0] = static_cast<uint8_t>(SolidRunInk | count);
    return 1;
  }
  out[0] = RecordPatternRun;
  out[1] = static_cast<uint8_t>(count);
  out[2] = value;
  return 3;
}

// Neighbours are compared eight at a time: a zero byte in the XOR of a word
// and the word one byte further marks a pair (the lowest marked byte of the
// usual zero-byte test is always a true zero). Little-endian, as both
// builds are.
constexpr uint64_t EveryByte01 = 0x0101010101010101ull;
constexpr uint64_t EveryByte80 = 0x8080808080808080ull;

uint64_t LoadWord(const uint8_t* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

uint32_t LowestByte(uint64_t bits) { return static_cast<uint32_t>(__builtin_ctzll(bits)) / 8; }

// The first index i from `from` (at least 1) below count with
// source[i] == source[i - 1], or count.
uint32_t ImgNextPair(const uint8_t* source, uint32_t from, uint32_t count) {
  uint32_t i = from;
  for (; i < count && count - i >= 8; i += 8) {
    const uint64_t differ = LoadWord(source + i - 1) ^ LoadWord(source + i);
    const uint64_t zero = (differ - EveryByte01) & ~differ & EveryByte80;
    if (zero) return i + LowestByte(zero);
  }
  for (; i < count; ++i) {
    if (source[i] == source[i - 1]) return i;
  }
  return count;
}

// The first index i from `from` below limit with source[i] != value, or
// limit.
uint32_t ImgRunEnd(const uint8_t* source, uint8_t value, uint32_t from, uint32_t limit) {
  const uint64_t repeated = value * EveryByte01;
  uint32_t i = from;
  for (; i < limit && limit - i >= 8; i += 8) {
    const uint64_t differ = LoadWord(source + i) ^ repeated;
    if (differ) return i + LowestByte(differ);
  }
  for (; i < limit; ++i) {
    if (source[i] != value) return i;
  }
  return limit;
}

} // namespace

uint32_t VX_STDCALL ImgEncodeLine(uint8_t* destination, const uint8_t* source, uint32_t count) {
  if (count == 0) return 0;
  if (count == 1) return PutBitString(destination, source, 1);

  // The byte-at-a-time rules, taken a stretch at a time: a stretch of
  // literals runs up to the first pair of equal neighbours and is cut every
  // 255 bytes (where the byte after a full stretch opens a pair, the pair
  // wins and the stretch goes out one byte short); the run the pair opens
  // takes every equal byte up to 127, and the byte after it opens a new
  // stretch even when it equals the run's.
  uint32_t written = 0;
  uint32_t start = 0; // first byte of the open stretch
  while (start < count) {
    const uint32_t pair = ImgNextPair(source, start + 1, count);
    while (pair - start > ImgEncodeMaxBitString) {
      written += PutBitString(destination + written, source + start, ImgEncodeMaxBitString);
      start += ImgEncodeMaxBitString;
    }
    if (pair == count) {
      written += PutBitString(destination + written, source + start, count - start);
      break;
    }
    const uint32_t runStart = pair - 1;
    if (runStart > start) {
      written += PutBitString(destination + written, source + start, runStart - start);
    }
    const uint32_t limit =
        count - runStart < ImgEncodeMaxRun ? count : runStart + ImgEncodeMaxRun;
    const uint32_t runEnd = ImgRunEnd(source, source[runStart], pair + 1, limit);
    written += PutRun(destination + written, source[runStart], runEnd - runStart);
    start = runEnd;
  }
  return written;
}
