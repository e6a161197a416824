// Our implementation of the host utility library VX32MISC.
//
// Choices of ours: MiscMonoLineCopy inverts every bit (host lines have
// 0 = black like a 1-bit grey PNG row; files have 1 = ink), and
// MiscHiColorToRgb reads a 5-5-5 little-endian pixel (bits 10-14 red, 5-9
// green, 0-4 blue) and writes red, green, blue, each widened to 8 bits by
// repeating its top bits.
#include "platform/vx32misc.h"

#include "vx32misc_reports.h"

#include <cstring>

namespace {
constexpr int32_t LogCapacity = 1024;
MiscReport g_log[LogCapacity];
int32_t g_logStart; // index of the oldest kept report
int32_t g_logCount;
MiscReportSink g_sink;
} // namespace

extern "C" {

int VX_CDECL MiscDialogSetup(HWND, int) { return 1; }

void VX_CDECL MiscMemCopy(void* destination, const void* source, uint32_t count) {
  // The plug-in copies a few bytes at a time (bit strings average about a
  // dozen): short copies load every byte before storing any, which keeps
  // overlapping ranges right, and skip the library call.
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);
  if (count > 32) {
    std::memmove(out, in, count);
  } else if (count >= 16) {
    uint64_t a, b, c, d;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + 8, 8);
    std::memcpy(&c, in + count - 16, 8);
    std::memcpy(&d, in + count - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + 8, &b, 8);
    std::memcpy(out + count - 16, &c, 8);
    std::memcpy(out + count - 8, &d, 8);
  } else if (count >= 8) {
    uint64_t a, b;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + count - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + count - 8, &b, 8);
  } else if (count >= 4) {
    uint32_t a, b;
    std::memcpy(&a, in, 4);
    std::memcpy(&b, in + count - 4, 4);
    std::memcpy(out, &a, 4);
    std::memcpy(out + count - 4, &b, 4);
  } else if (count > 0) {
    const uint8_t first = in[0], middle = in[count / 2], last = in[count - 1];
    out[0] = first;
    out[count / 2] = middle;
    out[count - 1] = last;
  }
}

void VX_CDECL MiscMemFillPattern(void* destination, const void* pattern, uint32_t patternLength,
                                 uint32_t repeatCount) {
  if (patternLength == 0 || repeatCount == 0) return;
  auto* out = static_cast<uint8_t*>(destination);
  if (patternLength == 1) {
    // Solid runs are at most 127 bytes; the short ones, most of them, are
    // stored in words that overlap rather than by a library call.
    const uint8_t value = *static_cast<const uint8_t*>(pattern);
    if (repeatCount >= 32) {
      std::memset(out, value, repeatCount);
    } else if (repeatCount >= 8) {
      // Written out rather than as a loop, which the compiler would turn
      // back into a string instruction that is slow to start.
      const uint64_t word = value * 0x0101010101010101ull;
      std::memcpy(out, &word, 8);
      if (repeatCount >= 16) std::memcpy(out + 8, &word, 8);
      if (repeatCount >= 24) std::memcpy(out + 16, &word, 8);
      std::memcpy(out + repeatCount - 8, &word, 8);
    } else if (repeatCount >= 4) {
      const uint32_t word = value * 0x01010101u;
      std::memcpy(out, &word, 4);
      std::memcpy(out + repeatCount - 4, &word, 4);
    } else {
      out[0] = value;
      out[repeatCount / 2] = value;
      out[repeatCount - 1] = value;
    }
    return;
  }
  std::memcpy(out, pattern, patternLength);
  // Double the written prefix until the whole run is there.
  size_t total = static_cast<size_t>(patternLength) * repeatCount;
  size_t done = patternLength;
  while (done < total) {
    size_t chunk = done < total - done ? done : total - done;
    std::memcpy(out + done, out, chunk);
    done += chunk;
  }
}

void VX_CDECL MiscMonoLineCopy(void* destination, const void* source, uint32_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(~in[i]);
}

int VX_CDECL MiscMemCompare(const void* first, const void* second, uint32_t count) {
  return count ? std::memcmp(first, second, count) : 0;
}

void VX_CDECL MiscHiColorToRgb(void* destination, const void* source, uint32_t pixelCount) {
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < pixelCount; ++i) {
    unsigned pixel = in[2 * i] | (in[2 * i + 1] << 8);
    unsigned r = (pixel >> 10) & 31, g = (pixel >> 5) & 31, b = pixel & 31;
    out[3 * i] = static_cast<uint8_t>((r << 3) | (r >> 2));
    out[3 * i + 1] = static_cast<uint8_t>((g << 3) | (g >> 2));
    out[3 * i + 2] = static_cast<uint8_t>((b << 3) | (b >> 2));
  }
}

void VX_CDECL MiscShowError(int32_t moduleCode, int32_t routineNumber, int32_t siteNumber,
                            int32_t messageId, const char* text) {
  MiscReport report{moduleCode, routineNumber, siteNumber, messageId, {}};
  if (text) {
    std::strncpy(report.text, text, sizeof report.text - 1);
  }
  if (g_logCount == LogCapacity) {
    g_logStart = (g_logStart + 1) % LogCapacity;
    --g_logCount;
  }
  g_log[(g_logStart + g_logCount) % LogCapacity] = report;
  ++g_logCount;
  if (g_sink) g_sink(&report);
}

int32_t VX_CDECL MiscReportCount(void) { return g_logCount; }

int32_t VX_CDECL MiscReportGet(int32_t index, MiscReport* out) {
  if (index < 0 || index >= g_logCount || !out) return 0;
  *out = g_log[(g_logStart + index) % LogCapacity];
  return 1;
}

void VX_CDECL MiscReportClear(void) {
  g_logStart = 0;
  g_logCount = 0;
}

void VX_CDECL MiscSetReportSink(MiscReportSink sink) { g_sink = sink; }
}
