// The scan-line records of IMG image data: their grammar, their marker
// bytes and limits, and one record in and out. No Windows calls and no
// allocation: the plug-in drives these with the utility library's fill and
// copy operations, the codec's variant reader and writer with plain memory
// operations.
//
// Record grammar (bytes in hexadecimal; P is the file's pattern length, the
// same for every pattern run):
//
//   00 00 FF n          vertical replication record, 4 bytes: the scan line
//                       that follows stands for n image lines (0-255)
//   00 n p1 .. pP       pattern run, P + 2 bytes: the P pattern bytes n times
//                       (00 00 not followed by FF is a pattern run of count 0)
//   80 n b1 .. bn       bit string, n + 2 bytes: the n bytes as they stand
//   b (any other)       solid run, 1 byte: b AND 7F bytes of FF when bit 7 of
//                       b is set, of 00 when it is clear
//
// A scan line is its plane lines in plane order, each made of the records
// that together produce at least its length; a replication record may stand
// before a scan line's data. What happens to the bytes a record produces
// beyond its plane line's end is the reader's choice: the plug-in keeps them
// and lets the next plane line follow them; other readers clip them.
#pragma once

#include <cstdint>

namespace imgrec {

constexpr uint8_t RecordEscape = 0x00;    // opens a pattern run or a replication record
constexpr uint8_t RecordBitString = 0x80; // opens a bit string
constexpr uint8_t ReplicationMark = 0xFF; // third byte of a replication record
constexpr uint8_t SolidInk = 0x80;        // solid run of FF bytes (else of 00 bytes)
constexpr uint8_t SolidCount = 0x7F;      // a solid run's count bits

constexpr uint32_t RecordHeadBytes = 2;        // marker and count of a pattern run or bit string
constexpr uint32_t ReplicationRecordBytes = 4; // 00 00 FF n

// The longest run either run record holds (a solid run's seven count bits;
// writers cap pattern runs there too), the longest bit string, and the most
// lines one replication record stands for.
constexpr uint32_t MaxRun = 127;
constexpr uint32_t MaxBitString = 255;
constexpr uint32_t MaxReplication = 255;

// Worst-case encoded size of count bytes: 2 x count + 1 (a lone byte is a
// three-byte bit string; longer stretches cost less).
constexpr uint32_t EncodeBound(uint32_t count) { return 2 * count + 1; }

enum class RecordKind : uint8_t {
  Solid,       // count bytes of fillByte
  PatternRun,  // the payload bytes at data, count times
  BitString,   // the payload bytes at data, once
  Replication, // the next scan line stands for count lines
  Short,       // the bytes at hand end within the record: bytes says how many it needs
};

struct Record {
  RecordKind kind = RecordKind::Short;
  uint32_t bytes = 0;    // the record's length in the file
  uint32_t payload = 0;  // pattern or literal bytes, which start at data
  uint32_t produced = 0; // plane-line bytes the record produces (payload x count for runs)
  uint8_t count = 0;     // solid and pattern repeats, replication lines
  uint8_t fillByte = 0;  // Solid: 00 or FF
  const uint8_t* data = nullptr;
};

// Classifies the record at `at`, of which `avail` bytes are at hand; never
// reads at or beyond at + avail. `more` says whether bytes beyond them may
// still come: 00 00 as the very last two bytes of a file is then a pattern
// run of count 0, not the start of a replication record. A Short record's
// `bytes` is the length it needs at least (it may need more once those are
// there). A Short pattern run or bit string whose head is at hand has its
// payload set, so its `bytes` is then its whole length; a Short record with
// a payload of 0 still lacks part of its head.
inline Record ClassifyRecord(const uint8_t* at, uint32_t avail, uint32_t patternLength, bool more) {
  Record r;
  if (avail < 1) {
    r.bytes = 1;
    return r;
  }
  const uint8_t b0 = at[0];
  if (b0 != RecordEscape && b0 != RecordBitString) {
    r.kind = RecordKind::Solid;
    r.bytes = 1;
    r.count = static_cast<uint8_t>(b0 & SolidCount);
    r.produced = r.count;
    r.fillByte = (b0 & SolidInk) ? 0xFF : 0x00;
    return r;
  }
  if (avail < RecordHeadBytes) {
    r.bytes = RecordHeadBytes;
    return r;
  }
  const uint8_t n = at[1];
  // Bit strings and pattern runs each have a branch of their own, so that a
  // caller that inlines this knows the kind on each (and its emit folds).
  if (b0 == RecordBitString) {
    r.payload = n;
    r.bytes = r.payload + RecordHeadBytes;
    if (avail < r.bytes) return r; // Short, with the whole length needed
    r.kind = RecordKind::BitString;
    r.count = n;
    r.produced = r.payload;
    r.data = at + RecordHeadBytes;
    return r;
  }
  if (n == 0) {
    if (avail < RecordHeadBytes + 1 && more) {
      r.bytes = RecordHeadBytes + 1;
      return r;
    }
    if (avail >= RecordHeadBytes + 1 && at[2] == ReplicationMark) {
      if (avail < ReplicationRecordBytes) {
        r.bytes = ReplicationRecordBytes;
        return r;
      }
      r.kind = RecordKind::Replication;
      r.bytes = ReplicationRecordBytes;
      r.count = at[3];
      return r;
    }
  }
  r.payload = patternLength;
  r.bytes = r.payload + RecordHeadBytes;
  if (avail < r.bytes) return r; // Short, with the whole length needed
  r.kind = RecordKind::PatternRun;
  r.count = n;
  r.produced = r.payload * n;
  r.data = at + RecordHeadBytes;
  return r;
}

// Writes what a solid run, pattern run or bit string produces at out, at
// most room bytes of it, and returns the bytes written. When the whole
// record fits (room >= produced) it makes exactly one call of ops: for a
// solid run Fill(out, &fillByte, 1, count), for a pattern run Fill(out,
// pattern, payload, count), for a bit string Copy(out, data, payload). A
// record cut at room fills the whole repeats that fit and copies the part
// of the pattern after them.
//   Ops: void Fill(uint8_t* out, const uint8_t* pattern, uint32_t patternBytes, uint32_t count);
//        void Copy(uint8_t* out, const uint8_t* from, uint32_t bytes);
template <class Ops>
inline uint32_t EmitRecord(const Record& r, uint8_t* out, uint32_t room, Ops& ops) {
  switch (r.kind) {
  case RecordKind::Solid: {
    const uint32_t count = r.count < room ? r.count : room;
    if (count) ops.Fill(out, &r.fillByte, 1, count);
    return count;
  }
  case RecordKind::PatternRun: {
    if (r.produced <= room) {
      ops.Fill(out, r.data, r.payload, r.count);
      return r.produced;
    }
    const uint32_t whole = room / r.payload; // payload > 0: produced > room >= 0
    if (whole) ops.Fill(out, r.data, r.payload, whole);
    const uint32_t part = room - whole * r.payload;
    if (part) ops.Copy(out + whole * r.payload, r.data, part);
    return room;
  }
  case RecordKind::BitString: {
    if (r.payload <= room) {
      ops.Copy(out, r.data, r.payload);
      return r.payload;
    }
    if (room) ops.Copy(out, r.data, room);
    return room;
  }
  case RecordKind::Replication:
  case RecordKind::Short: return 0;
  }
  return 0;
}

// ---- Records counted in units of several bytes ----------------------------
//
// Some writers of chunky 24-bit files (a 9-word header, 1 plane, pattern
// length 3) count every record in units of `unit` bytes, one pixel: a solid
// run b produces (b AND 7F) x unit bytes, a bit string 80 n is followed by
// n x unit bytes, a pattern run 00 n repeats its pattern n x unit times.
// Replication records are unchanged. With unit 1 both routines below are
// ClassifyRecord and EmitRecord.

inline Record ClassifyRecordInUnits(const uint8_t* at, uint32_t avail, uint32_t patternLength,
                                    bool more, uint32_t unit) {
  if (unit <= 1) return ClassifyRecord(at, avail, patternLength, more);
  if (avail >= RecordHeadBytes && at[0] == RecordBitString) {
    Record r;
    r.payload = at[1] * unit;
    r.bytes = r.payload + RecordHeadBytes;
    if (avail < r.bytes) return r; // Short
    r.kind = RecordKind::BitString;
    r.count = at[1];
    r.produced = r.payload;
    r.data = at + RecordHeadBytes;
    return r;
  }
  Record r = ClassifyRecord(at, avail, patternLength, more);
  if (r.kind == RecordKind::Solid || r.kind == RecordKind::PatternRun) r.produced *= unit;
  return r;
}

// EmitRecord for a record from ClassifyRecordInUnits (the same unit): at
// most room bytes of what it produces. A pattern run cut at room fills the
// whole repeats that fit and copies the part of the pattern after them.
template <class Ops>
inline uint32_t EmitRecordInUnits(const Record& r, uint32_t unit, uint8_t* out, uint32_t room,
                                  Ops& ops) {
  if (unit <= 1) return EmitRecord(r, out, room, ops);
  switch (r.kind) {
  case RecordKind::Solid: {
    const uint32_t count = r.produced < room ? r.produced : room;
    if (count) ops.Fill(out, &r.fillByte, 1, count);
    return count;
  }
  case RecordKind::PatternRun: {
    if (r.payload == 0) return 0;
    const uint32_t bytes = r.produced < room ? r.produced : room;
    const uint32_t whole = bytes / r.payload;
    if (whole) ops.Fill(out, r.data, r.payload, whole);
    const uint32_t part = bytes - whole * r.payload;
    if (part) ops.Copy(out + whole * r.payload, r.data, part);
    return bytes;
  }
  case RecordKind::BitString:
  case RecordKind::Replication:
  case RecordKind::Short: return EmitRecord(r, out, room, ops);
  }
  return 0;
}

// ---- The records of TIMG screen snapshots ---------------------------------
//
// A writer of TIMG high-colour screen snapshots gives two records a meaning
// of their own: 00 00 n (n other than FF), which the grammar above reads as
// a pattern run of count 0, stands for "the next n + 1 bytes are those of
// the scan line before" (three bytes in the file, whatever the pattern
// length); and a bit string of count 0 holds 256 bytes (80 00, then 256
// bytes). Readers that know such files ask these before ClassifyRecord.
constexpr uint32_t LineCopyRecordBytes = 3;
constexpr uint32_t LongBitStringBytes = 256;

// The bytes the line copy at `at` stands for (1-255), or 0 when the bytes
// there are not a whole line copy.
inline uint32_t LineCopyBytes(const uint8_t* at, uint32_t avail) {
  if (avail < LineCopyRecordBytes || at[0] != RecordEscape || at[1] != 0x00 ||
      at[2] == ReplicationMark)
    return 0;
  return at[2] + 1u;
}

// The bit string of 256 bytes at `at` (Short when they are not all at
// hand), or a record of kind Short and length 0 when the bytes there do not
// open one.
inline Record ClassifyLongBitString(const uint8_t* at, uint32_t avail) {
  Record r;
  if (avail < RecordHeadBytes || at[0] != RecordBitString || at[1] != 0x00) return r;
  r.payload = LongBitStringBytes;
  r.bytes = LongBitStringBytes + RecordHeadBytes;
  if (avail < r.bytes) return r;
  r.kind = RecordKind::BitString;
  r.produced = r.payload;
  r.data = at + RecordHeadBytes;
  return r;
}

// ---- Writing -------------------------------------------------------------

inline uint32_t PutReplication(uint8_t* out, uint8_t lines) {
  out[0] = RecordEscape;
  out[1] = 0x00;
  out[2] = ReplicationMark;
  out[3] = lines;
  return ReplicationRecordBytes;
}

namespace detail {

template <class Copy>
inline uint32_t PutBitString(uint8_t* out, const uint8_t* bytes, uint32_t count, Copy& copy) {
  out[0] = RecordBitString;
  out[1] = static_cast<uint8_t>(count);
  copy(out + RecordHeadBytes, bytes, count);
  return count + RecordHeadBytes;
}

// Runs of 00 and FF are one-byte solid runs, other runs a pattern run with
// a one-byte pattern, whatever pattern length a header declares.
inline uint32_t PutRun(uint8_t* out, uint8_t value, uint32_t count) {
  if (value == 0x00) {
    out[0] = static_cast<uint8_t>(count);
    return 1;
  }
  if (value == 0xFF) {
    out[0] = static_cast<uint8_t>(SolidInk | count);
    return 1;
  }
  out[0] = RecordEscape;
  out[1] = static_cast<uint8_t>(count);
  out[2] = value;
  return 3;
}

// Neighbours are compared eight at a time: a zero byte in the XOR of a word
// and the word one byte further marks a pair (the lowest marked byte of the
// usual zero-byte test is always a true zero). Little-endian, as every
// build is.
constexpr uint64_t EveryByte01 = 0x0101010101010101ull;
constexpr uint64_t EveryByte80 = 0x8080808080808080ull;

inline uint64_t LoadWord(const uint8_t* at) {
  uint64_t word;
  __builtin_memcpy(&word, at, sizeof word);
  return word;
}

inline uint32_t LowestByte(uint64_t bits) {
  return static_cast<uint32_t>(__builtin_ctzll(bits)) / 8;
}

// The first index i from `from` (at least 1) below count with
// source[i] == source[i - 1], or count.
inline uint32_t NextPair(const uint8_t* source, uint32_t from, uint32_t count) {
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
inline uint32_t RunEnd(const uint8_t* source, uint8_t value, uint32_t from, uint32_t limit) {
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

} // namespace detail

// Encodes count bytes of source (one plane line, or any run of line bytes)
// into destination, which must hold EncodeBound(count) bytes, and returns
// the bytes written. One pass, no allocation; the source is only read, never
// past count. Two equal neighbours always open a run; a run ends at a
// different byte or at 127 bytes, a stretch of literals at 255 bytes. Bit
// strings' bytes are moved by copy(to, from, bytes). A count of 0 writes
// nothing.
template <class Copy>
inline uint32_t EncodeRecords(uint8_t* destination, const uint8_t* source, uint32_t count,
                              Copy&& copy) {
  using namespace detail;
  if (count == 0) return 0;
  if (count == 1) return PutBitString(destination, source, 1, copy);

  // The byte-at-a-time rules, taken a stretch at a time: a stretch of
  // literals runs up to the first pair of equal neighbours and is cut every
  // 255 bytes (where the byte after a full stretch opens a pair, the pair
  // wins and the stretch goes out one byte short); the run the pair opens
  // takes every equal byte up to 127, and the byte after it opens a new
  // stretch even when it equals the run's.
  uint32_t written = 0;
  uint32_t start = 0; // first byte of the open stretch
  while (start < count) {
    const uint32_t pair = NextPair(source, start + 1, count);
    while (pair - start > MaxBitString) {
      written += PutBitString(destination + written, source + start, MaxBitString, copy);
      start += MaxBitString;
    }
    if (pair == count) {
      written += PutBitString(destination + written, source + start, count - start, copy);
      break;
    }
    const uint32_t runStart = pair - 1;
    if (runStart > start) {
      written += PutBitString(destination + written, source + start, runStart - start, copy);
    }
    const uint32_t limit = count - runStart < MaxRun ? count : runStart + MaxRun;
    const uint32_t runEnd = RunEnd(source, source[runStart], pair + 1, limit);
    written += PutRun(destination + written, source[runStart], runEnd - runStart);
    start = runEnd;
  }
  return written;
}

} // namespace imgrec
