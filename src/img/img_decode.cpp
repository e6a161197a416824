// The scan-line decoder.
//
// Record grammar of IMG image data (bytes in hexadecimal; P is the file's
// pattern length, the same for every pattern run):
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
// before a scan line's data. Records are not cut at a plane line's end: the
// bytes one produces beyond it stay, and the next plane line follows them.
//
// The file is read forward through one 8,192-byte buffer. Before a record
// with four or fewer unread bytes, and within a pattern run or bit string
// whose bytes are not all unread, the unread tail moves to the buffer's
// start and the rest is filled from the file; each threshold includes
// equality. Nothing at or beyond readBufferFill is ever interpreted.
#include "img/img_decode.h"

#include "platform/vx32misc.h"
#include "plugin/report_error.h"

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
constexpr ErrorSite SiteDecodePatternTooLong{ModuleCodeRead, RoutineDecode, 4,
                                             MsgUnknownDataType};

constexpr uint8_t RecordEscape = 0x00;
constexpr uint8_t RecordBitString = 0x80;
constexpr uint8_t ReplicationMark = 0xFF;
constexpr uint8_t SolidInk = 0x80;
constexpr uint8_t SolidCount = 0x7F;
constexpr uint32_t RefillBeforeRecord = 4;
constexpr uint32_t ReplicationRecordBytes = 4;
constexpr uint32_t RecordHeadBytes = 2;

int32_t Unread() { return static_cast<int32_t>(readBufferFill) - readBufferPos; }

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

// Whether `count` more bytes fit the plane line's 16-bit fill and the
// destination, whose current plane line starts at planeStart.
bool ImgRoomFor(uint32_t planeStart, uint32_t count, uint32_t destinationBytes) {
  const uint32_t fill = planeLineFill;
  if (count > 0xFFFFu - fill) return false;
  return count <= destinationBytes - planeStart - fill;
}

// Decodes the record at readBufferPos into the plane line at
// destination + planeStart. 0 after a report.
int32_t ImgDecodeRecord(HFILE file, uint8_t* destination, uint32_t planeStart,
                        uint32_t destinationBytes, uint8_t* readBuffer, uint16_t patternLength) {
  if (!ImgRefillAt(file, readBuffer, RefillBeforeRecord)) return 0;
  if (!ImgRequire(file, readBuffer, 1)) return 0;
  uint8_t* out = destination + planeStart + planeLineFill;
  const uint8_t b0 = readBuffer[readBufferPos];

  if (b0 != RecordEscape && b0 != RecordBitString) {
    const uint8_t fillByte = (b0 & SolidInk) ? 0xFF : 0x00;
    const uint32_t count = b0 & SolidCount;
    if (!ImgRoomFor(planeStart, count, destinationBytes)) {
      ReportSite(SiteDecodeOverrun);
      return 0;
    }
    MiscMemFillPattern(out, &fillByte, 1, count);
    planeLineFill = static_cast<uint16_t>(planeLineFill + count);
    readBufferPos = static_cast<uint16_t>(readBufferPos + 1);
    return 1;
  }

  if (!ImgRequire(file, readBuffer, RecordHeadBytes)) return 0;
  const uint8_t n = readBuffer[readBufferPos + 1];
  if (b0 == RecordEscape && n == 0) {
    // 00 00 FF is a replication record; 00 00 without a third byte at the
    // very end of the file can still be an empty pattern run.
    const int32_t need = ImgNeed(file, readBuffer, RecordHeadBytes + 1);
    if (need == NeedFailed) return 0;
    if (need == NeedMet && readBuffer[readBufferPos + 2] == ReplicationMark) {
      if (!ImgRequire(file, readBuffer, ReplicationRecordBytes)) return 0;
      replicationCount = readBuffer[readBufferPos + 3];
      readBufferPos = static_cast<uint16_t>(readBufferPos + ReplicationRecordBytes);
      return 1;
    }
  }

  // A pattern run or a bit string: the head, then `payload` bytes.
  const bool pattern = b0 == RecordEscape;
  const uint32_t payload = pattern ? patternLength : n;
  const uint32_t recordBytes = payload + RecordHeadBytes;
  if (recordBytes > ReadBufferDataBytes) {
    ReportSite(SiteDecodePatternTooLong);
    return 0;
  }
  if (!ImgRefillAt(file, readBuffer, recordBytes)) return 0;
  if (!ImgRequire(file, readBuffer, recordBytes)) return 0;
  const uint32_t produced = pattern ? payload * n : payload;
  if (!ImgRoomFor(planeStart, produced, destinationBytes)) {
    ReportSite(SiteDecodeOverrun);
    return 0;
  }
  const uint8_t* bytes = readBuffer + readBufferPos + RecordHeadBytes;
  if (pattern) {
    MiscMemFillPattern(out, bytes, payload, n);
  } else {
    MiscMemCopy(out, bytes, payload);
  }
  planeLineFill = static_cast<uint16_t>(planeLineFill + produced);
  readBufferPos = static_cast<uint16_t>(readBufferPos + recordBytes);
  return 1;
}

// The common case of ImgDecodeRecord, for records that need no refill, no
// report and no byte at or beyond readBufferFill: more than four bytes
// unread (so the head is all there) and, for a pattern run or bit string,
// more than its whole length. Decodes such records one after another until
// the plane line is complete or a record is not of that kind, which is left
// untouched for ImgDecodeRecord. The same fill and copy calls are made and
// the same state is left; the state is held in locals meanwhile (no call
// made here can see it). room is what the plane line may hold in all:
// min(65,535, destinationBytes - planeStart), the two limits ImgRoomFor
// checks.
struct FastState {
  uint32_t pos;      // readBufferPos
  uint32_t fill;     // readBufferFill
  uint32_t lineFill; // planeLineFill
};

inline void ImgDecodeRecordsFast(FastState& st, uint8_t* line, uint32_t planeLineBytes,
                                 uint32_t room, const uint8_t* readBuffer,
                                 uint16_t patternLength) {
  uint32_t pos = st.pos, lineFill = st.lineFill;
  const uint32_t fill = st.fill;
  while (lineFill < planeLineBytes && pos + RefillBeforeRecord < fill) {
    const uint8_t* record = readBuffer + pos;
    uint8_t* out = line + lineFill;
    const uint8_t b0 = record[0];
    if (b0 != RecordEscape && b0 != RecordBitString) {
      const uint8_t fillByte = (b0 & SolidInk) ? 0xFF : 0x00;
      const uint32_t count = b0 & SolidCount;
      if (lineFill + count > room) break;
      MiscMemFillPattern(out, &fillByte, 1, count);
      lineFill += count;
      pos += 1;
      continue;
    }
    const uint8_t n = record[1];
    if (b0 == RecordEscape && n == 0 && record[2] == ReplicationMark) {
      replicationCount = record[3];
      pos += ReplicationRecordBytes;
      continue;
    }
    const bool pattern = b0 == RecordEscape;
    const uint32_t payload = pattern ? patternLength : n;
    const uint32_t recordBytes = payload + RecordHeadBytes;
    // recordBytes is at most 65,537, so pos + recordBytes does not wrap.
    if (recordBytes > ReadBufferDataBytes || pos + recordBytes >= fill) break;
    const uint32_t produced = pattern ? payload * n : payload;
    if (produced > room - lineFill) break;
    if (pattern) {
      MiscMemFillPattern(out, record + RecordHeadBytes, payload, n);
    } else {
      MiscMemCopy(out, record + RecordHeadBytes, payload);
    }
    lineFill += produced;
    pos += recordBytes;
  }
  st.pos = pos;
  st.lineFill = lineFill;
}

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
