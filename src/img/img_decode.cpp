// The scan-line decoder: the records of img_records.h, taken from the file
// through one 8,192-byte buffer and written with the utility library's fill
// and copy, one call a record.
//
// Refill rule: before a record with four or fewer unread bytes, and within a
// pattern run or bit string whose bytes are not all unread, the unread tail
// moves to the buffer's start and the rest is filled from the file; each
// threshold includes equality. Nothing at or beyond readBufferFill is ever
// interpreted. Records are not cut at a plane line's end: the bytes one
// produces beyond it stay, and the next plane line follows them.
#include "img/img_decode.h"

#include "imgcodec/img_records.h"
#include "platform/vx32misc.h"
#include "plugin/report_error.h"

#if GEMIMG_MISC_INLINE
#include "vx32misc_inline.h"
#endif

uint16_t readBufferFill;
uint16_t readBufferPos;
uint16_t planeLineFill;
uint16_t replicationCount = 1;

namespace {

constexpr int32_t RoutineDecode = 7;

// A read of the file failed (all three refill points).
constexpr ErrorSite SiteDecodeRead{ModuleCodeRead, RoutineDecode, 1, MsgReadError};
// The file ended before the scan line was complete, or within a record.
constexpr ErrorSite SiteDecodeFileEnded{ModuleCodeRead, RoutineDecode, 2, MsgReadError};
// A record would write beyond the destination buffer: the data is damaged.
constexpr ErrorSite SiteDecodeOverrun{ModuleCodeRead, RoutineDecode, 3, MsgReadError};
// A pattern run longer than the read buffer: it can never be read whole.
constexpr ErrorSite SiteDecodePatternTooLong{ModuleCodeRead, RoutineDecode, 4, MsgUnknownDataType};

using imgrec::Record;
using imgrec::RecordKind;

constexpr uint32_t RefillBeforeRecord = 4;

// The utility library's fill and copy: one call a record, as the host
// expects of its plug-ins.
struct UtilityOps {
  void Fill(uint8_t* out, const uint8_t* pattern, uint32_t patternBytes, uint32_t count) {
    MiscMemFillPattern(out, pattern, patternBytes, count);
  }
  void Copy(uint8_t* out, const uint8_t* from, uint32_t bytes) { MiscMemCopy(out, from, bytes); }
};

int32_t Unread() { return static_cast<int32_t>(readBufferFill) - readBufferPos; }

uint32_t UnreadBytes() {
  const int32_t unread = Unread();
  return unread > 0 ? static_cast<uint32_t>(unread) : 0;
}

// Moves the unread tail to the buffer's start and fills the rest from the
// file. A short read is no failure: *got tells how many bytes came, 0 at the
// end of the file. 0 after reporting a failed read.
int32_t ImgRefill(HFILE file, uint8_t* readBuffer, UINT* got) {
  int32_t tail = Unread();
  if (tail > 0) {
    MiscMemCopy(readBuffer, readBuffer + readBufferPos, static_cast<uint32_t>(tail));
  } else {
    tail = 0;
  }
  const UINT wanted = ReadBufferDataBytes - static_cast<UINT>(tail);
  *got = _lread(file, readBuffer + tail, wanted);
  if (*got == static_cast<UINT>(HFILE_ERROR) || *got > wanted) {
    ReportSite(SiteDecodeRead);
    return 0;
  }
  readBufferFill = static_cast<uint16_t>(static_cast<UINT>(tail) + *got);
  readBufferPos = 0;
  return 1;
}

// The refill rule: refill when no more than `threshold` bytes are unread.
int32_t ImgRefillAt(HFILE file, uint8_t* readBuffer, uint32_t threshold) {
  UINT got = 0;
  if (Unread() <= static_cast<int32_t>(threshold)) return ImgRefill(file, readBuffer, &got);
  return 1;
}

constexpr int32_t NeedFailed = -1; // a read failed and was reported
constexpr int32_t NeedFileEnded = 0;
constexpr int32_t NeedMet = 1;

// Makes at least `needed` bytes unread, refilling for as long as the file
// yields bytes (a short read is not the end of the file).
int32_t ImgNeed(HFILE file, uint8_t* readBuffer, uint32_t needed) {
  while (Unread() < static_cast<int32_t>(needed)) {
    UINT got = 0;
    if (!ImgRefill(file, readBuffer, &got)) return NeedFailed;
    if (got == 0) return NeedFileEnded;
  }
  return NeedMet;
}

// ImgNeed for bytes a record cannot do without: the end of the file is
// reported. 1 when the bytes are there.
int32_t ImgRequire(HFILE file, uint8_t* readBuffer, uint32_t needed) {
  const int32_t need = ImgNeed(file, readBuffer, needed);
  if (need == NeedFileEnded) ReportSite(SiteDecodeFileEnded);
  return need == NeedMet;
}

// What the current plane line, which starts at planeStart, may still take:
// its 16-bit fill and the destination both limit it.
uint32_t ImgRoomLeft(uint32_t planeStart, uint32_t destinationBytes) {
  const uint32_t fill = planeLineFill;
  const uint32_t inLine = 0xFFFFu - fill;
  const uint32_t inDestination = destinationBytes - planeStart - fill;
  return inLine < inDestination ? inLine : inDestination;
}

// Decodes the record at readBufferPos into the plane line at
// destination + planeStart, bringing in what it needs by the refill rule. 0
// after a report.
int32_t ImgDecodeRecord(HFILE file, uint8_t* destination, uint32_t planeStart,
                        uint32_t destinationBytes, uint8_t* readBuffer, uint16_t patternLength) {
  if (!ImgRefillAt(file, readBuffer, RefillBeforeRecord)) return 0;
  bool more = true;        // bytes beyond readBufferFill may still come
  bool lengthRead = false; // the refill rule was applied to the record's whole length
  for (;;) {
    const Record r =
        imgrec::ClassifyRecord(readBuffer + readBufferPos, UnreadBytes(), patternLength, more);
    // A Short record with a payload is a pattern run or bit string whose
    // head is at hand: its whole length is known.
    const bool hasLength =
        r.kind == RecordKind::PatternRun || r.kind == RecordKind::BitString || r.payload > 0;
    if (hasLength && !lengthRead) {
      if (r.bytes > ReadBufferDataBytes) {
        ReportSite(SiteDecodePatternTooLong);
        return 0;
      }
      if (!ImgRefillAt(file, readBuffer, r.bytes)) return 0;
      if (!ImgRequire(file, readBuffer, r.bytes)) return 0;
      lengthRead = true;
      continue;
    }
    switch (r.kind) {
    case RecordKind::Short: {
      // The head is not all there. Once the file has ended, only 00 00 can
      // still be a whole record (an empty pattern run), which the classifier
      // says when told that nothing more comes.
      if (!more) {
        ReportSite(SiteDecodeFileEnded);
        return 0;
      }
      const int32_t need = ImgNeed(file, readBuffer, r.bytes);
      if (need == NeedFailed) return 0;
      if (need == NeedFileEnded) more = false;
      continue;
    }
    case RecordKind::Replication:
      replicationCount = r.count;
      readBufferPos = static_cast<uint16_t>(readBufferPos + r.bytes);
      return 1;
    case RecordKind::Solid:
    case RecordKind::PatternRun:
    case RecordKind::BitString: {
      const uint32_t room = ImgRoomLeft(planeStart, destinationBytes);
      if (r.produced > room) {
        ReportSite(SiteDecodeOverrun);
        return 0;
      }
      UtilityOps ops;
      imgrec::EmitRecord(r, destination + planeStart + planeLineFill, room, ops);
      planeLineFill = static_cast<uint16_t>(planeLineFill + r.produced);
      readBufferPos = static_cast<uint16_t>(readBufferPos + r.bytes);
      return 1;
    }
    }
  }
}

// The common case of ImgDecodeRecord, for records that need no refill, no
// report and no byte at or beyond readBufferFill: more than four bytes
// unread (so the head is all there) and, for a pattern run or bit string,
// more than its whole length. Decodes such records one after another until
// the plane line is complete or a record is not of that kind, which is left
// untouched for ImgDecodeRecord. The same fill and copy calls are made and
// the same state is left; the state is held in locals meanwhile (no call
// made here can see it). roomInLine is what the plane line may hold in all:
// min(65,535, destinationBytes - planeStart), the two limits ImgRoomLeft
// applies.
struct FastState {
  uint32_t pos;      // readBufferPos
  uint32_t fill;     // readBufferFill
  uint32_t lineFill; // planeLineFill
};

inline void ImgDecodeRecordsFast(FastState& st, uint8_t* line, uint32_t planeLineBytes,
                                 uint32_t roomInLine, const uint8_t* readBuffer,
                                 uint16_t patternLength) {
  uint32_t pos = st.pos, lineFill = st.lineFill;
  const uint32_t fill = st.fill;
  UtilityOps ops;
  while (lineFill < planeLineBytes && pos + RefillBeforeRecord < fill) {
    const uint32_t unread = fill - pos;
    // fill is at most 8,192, so the loop's test cannot wrap: the
    // classifier's checks for a head cut short can go.
    if (unread <= RefillBeforeRecord) __builtin_unreachable();
    const Record r = imgrec::ClassifyRecord(readBuffer + pos, unread, patternLength, true);
    // Each kind is emitted and stepped over on its own, so that the emit
    // knows the kind. A record that fits whole is passed what it produces as
    // its room.
    switch (r.kind) {
    case RecordKind::Replication:
      replicationCount = r.count;
      pos += r.bytes;
      continue;
    case RecordKind::Solid:
      if (r.produced > roomInLine - lineFill) goto done;
      imgrec::EmitRecord(r, line + lineFill, r.produced, ops);
      lineFill += r.produced;
      pos += r.bytes;
      continue;
    // A pattern run or bit string takes more than its whole length unread:
    // one that ends exactly at readBufferFill refills first.
    case RecordKind::PatternRun:
      if (r.bytes >= unread || r.produced > roomInLine - lineFill) goto done;
      imgrec::EmitRecord(r, line + lineFill, r.produced, ops);
      lineFill += r.produced;
      pos += r.bytes;
      continue;
    case RecordKind::BitString:
      if (r.bytes >= unread || r.produced > roomInLine - lineFill) goto done;
      imgrec::EmitRecord(r, line + lineFill, r.produced, ops);
      lineFill += r.produced;
      pos += r.bytes;
      continue;
    case RecordKind::Short: goto done;
    }
  }
done:
  st.pos = pos;
  st.lineFill = lineFill;
}

#if GEMIMG_MISC_INLINE
// ImgDecodeRecordsFast for a pattern length of 1 (every 1-bit file the
// writers make) in the native build, which links the utility library in:
// its fill and copy are inline code here (vx32misc_inline.h), the same bytes
// in the same order. With more than 18 bytes unread a record's head is at
// hand, and so are the 16 bytes a block of it reads; a record that does not
// end before readBufferFill is left to ImgDecodeRecordsFast, which leaves
// it to the refill rule. The kind is decoded without a branch (a solid run or a
// pattern run is a copy from its fill byte's splat row) and short records
// are stored in whole 16-byte blocks; what a block writes past its record
// the next record writes over, and past the last one the bytes a copy of
// the line taken first puts back. The line is taken up to Segment bytes at
// a time, the most that copy holds. Stops where ImgDecodeRecordsFast would
// stop, or earlier (16 bytes before the room ends), at a record it leaves
// untouched.
constexpr uint32_t FastUnread = imgrec::RecordHeadBytes + 16;
constexpr uint32_t Segment = 1024;
constexpr uint32_t StoreSlack = 16; // a block may end 16 bytes past its record

inline __attribute__((always_inline)) bool ImgDecodeSegmentPattern1(FastState& st, uint8_t* line,
                                                                    uint32_t planeLineBytes,
                                                                    uint32_t roomInLine,
                                                                    const uint8_t* readBuffer) {
  using namespace vx32misc_inline;
  const uint32_t room = roomInLine - StoreSlack; // at least st.lineFill
  const uint32_t start = st.lineFill;
  const uint32_t segmentEnd = planeLineBytes - start > Segment ? start + Segment : planeLineBytes;
  // What a block may reach: the segment's last record starts before its
  // end, and a block ends within the room.
  const uint32_t reach =
      segmentEnd + StoreSlack < roomInLine ? segmentEnd + StoreSlack : roomInLine;
  uint8_t kept[Segment + StoreSlack];
  MiscCopyBlocks(kept, line + start, reach - start);
  // The record's position is the loop's one chain from record to record:
  // kept a pointer, and its step chosen by moves. The plane line's fill is
  // kept as the pointer `out`.
  const uint8_t* at = readBuffer + st.pos;
  const uint8_t* const last = readBuffer + (st.fill - FastUnread); // at < last: enough unread
  const uint8_t* const end = readBuffer + st.fill;
  uint8_t* out = line + start;
  uint8_t* const outEnd = line + segmentEnd;
  uint8_t* const outRoom = line + room;
  bool more = true;
  while (out < outEnd) {
    if (at >= last) {
      more = false;
      break;
    }
    const uint32_t b0 = at[0], b1 = at[1], b2 = at[2];
    if (__builtin_expect((b0 | b1) == 0, 0)) {
      // 00 00 FF n, or 00 00 v: a pattern run that stores nothing.
      if (b2 == imgrec::ReplicationMark) {
        replicationCount = at[3];
        at += imgrec::ReplicationRecordBytes;
      } else {
        at += imgrec::RecordHeadBytes + 1;
      }
      continue;
    }
    // 00 n v: n bytes of v; 80 n ...: n bytes as they stand; else b0 & 7F
    // bytes of 00 or FF.
    const uint32_t solidCount = b0 & imgrec::SolidCount;
    const uint32_t count = ChooseIfEqual(solidCount, 0, b1, solidCount);
    if (count > static_cast<size_t>(outRoom - out)) {
      more = false;
      break;
    }
    // 00 or FF: the sign of the byte spread over it.
    const uint32_t solidValue = static_cast<uint8_t>(static_cast<int8_t>(b0) >> 7);
    const uint32_t value = ChooseIfEqual(solidCount, 0, b2, solidValue);
    const uint8_t* next = ChooseIfEqual(b0, imgrec::RecordEscape, at + 3, at + 1);
    next = ChooseIfEqual(b0, imgrec::RecordBitString, at + imgrec::RecordHeadBytes + b1, next);
    if (next >= end) {
      more = false;
      break;
    }
    const uint8_t* from =
        ChooseIfEqual(b0, imgrec::RecordBitString, at + imgrec::RecordHeadBytes, Splat.row[value]);
    if (count <= ShortMax) {
      MiscStoreBlocks(out, from, count);
    } else if (b0 == imgrec::RecordBitString) {
      std::memcpy(out, from, count);
    } else {
      std::memset(out, static_cast<int>(value), count);
    }
    out += count;
    at = next;
  }
  const uint32_t lineFill = static_cast<uint32_t>(out - line);
  // Blocks reach at most 16 bytes past the end, and never past `reach`.
  if (lineFill + StoreSlack <= reach) {
    MiscCopyBlocks(out, kept + (lineFill - start), StoreSlack);
  } else if (lineFill < reach) {
    std::memcpy(out, kept + (lineFill - start), reach - lineFill);
  }
  st.pos = static_cast<uint32_t>(at - readBuffer);
  st.lineFill = lineFill;
  return more;
}

inline __attribute__((always_inline)) void ImgDecodeRecordsPattern1(FastState& st, uint8_t* line,
                                                                    uint32_t planeLineBytes,
                                                                    uint32_t roomInLine,
                                                                    const uint8_t* readBuffer) {
  while (st.lineFill < planeLineBytes && st.pos + FastUnread < st.fill &&
         st.lineFill + StoreSlack <= roomInLine &&
         ImgDecodeSegmentPattern1(st, line, planeLineBytes, roomInLine, readBuffer)) {
  }
}
#endif

} // namespace

int32_t VX_STDCALL ImgDecodeLine(HFILE file, uint8_t* destination, uint8_t* readBuffer,
                                 uint16_t planeLineBytes, uint8_t planes, uint16_t patternLength,
                                 uint32_t destinationBytes) {
  uint32_t planeStart = 0;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    // Every write so far was checked, so planeStart <= destinationBytes.
    const uint32_t left = destinationBytes - planeStart;
    const uint32_t room = left < 0xFFFFu ? left : 0xFFFFu;
    FastState st{readBufferPos, readBufferFill, 0};
    for (;;) {
#if GEMIMG_MISC_INLINE
      if (patternLength == 1)
        ImgDecodeRecordsPattern1(st, destination + planeStart, planeLineBytes, room, readBuffer);
#endif
      ImgDecodeRecordsFast(st, destination + planeStart, planeLineBytes, room, readBuffer,
                           patternLength);
      if (st.lineFill >= planeLineBytes) break;
      readBufferPos = static_cast<uint16_t>(st.pos);
      planeLineFill = static_cast<uint16_t>(st.lineFill);
      if (!ImgDecodeRecord(file, destination, planeStart, destinationBytes, readBuffer,
                           patternLength)) {
        return 0;
      }
      st = FastState{readBufferPos, readBufferFill, planeLineFill};
    }
    readBufferPos = static_cast<uint16_t>(st.pos);
    planeLineFill = static_cast<uint16_t>(st.lineFill);
    planeStart += st.lineFill;
  }
  return planes;
}
