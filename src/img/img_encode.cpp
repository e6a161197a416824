// The scan-line encoder. One pass, no look-ahead beyond the current byte and
// no allocation. Two equal neighbours always open a run; a run ends at a
// different byte or at 127 bytes, a stretch of literals at 255 bytes. Runs of
// 0x00 and 0xFF become one-byte solid runs, other runs a pattern run with a
// one-byte pattern, whatever pattern length the header declares.
#include "img/img_encode.h"

#include "platform/vx32misc.h"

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

} // namespace

uint32_t VX_STDCALL ImgEncodeLine(uint8_t* destination, const uint8_t* source, uint32_t count) {
  if (count == 0) return 0;
  if (count == 1) return PutBitString(destination, source, 1);

  uint32_t written = 0;
  uint32_t start = 0;  // first byte of the open stretch
  uint32_t length = 1; // its bytes so far
  bool isRun = false;
  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t current = source[i];
    const uint8_t previous = source[i - 1];
    if (!isRun) {
      if (current == previous) {
        // The pair opens a run; the literals before it go out first.
        if (length > 1) written += PutBitString(destination + written, source + start, length - 1);
        start = i - 1;
        length = 2;
        isRun = true;
      } else if (length == ImgEncodeMaxBitString) {
        written += PutBitString(destination + written, source + start, length);
        start = i;
        length = 1;
      } else {
        ++length;
      }
    } else if (current == previous && length < ImgEncodeMaxRun) {
      ++length;
    } else {
      // A byte equal to a full run's opens a fresh stretch, not a run.
      written += PutRun(destination + written, previous, length);
      start = i;
      length = 1;
      isRun = false;
    }
  }
  if (isRun) {
    written += PutRun(destination + written, source[start], length);
  } else {
    written += PutBitString(destination + written, source + start, length);
  }
  return written;
}
