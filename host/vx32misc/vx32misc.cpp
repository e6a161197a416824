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

// For a count of 1-7, seven places i * count / 7 (i = 0..6): each below the
// count and together all of 0..count-1, so seven byte accesses at them
// cover a short range whatever its length (some places repeat).
constexpr uint8_t ShortSpread[8][7] = {
    {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 2, 2},
    {0, 0, 1, 1, 2, 2, 3}, {0, 0, 1, 2, 2, 3, 4}, {0, 0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6},
};
} // namespace

extern "C" {

int VX_CDECL MiscDialogSetup(HWND, int) { return 1; }

void VX_CDECL MiscMemCopy(void* destination, const void* source, uint32_t count) {
  // The plug-in copies a few bytes at a time (bit strings average about a
  // dozen, of lengths that follow no pattern): short copies are made in a
  // fixed set of accesses whose places depend on the count, so that the
  // length costs no hard-to-predict branch, and every byte is loaded before
  // any is stored, which keeps overlapping ranges right.
  auto* out = static_cast<uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);
  if (count > 32) {
    std::memmove(out, in, count);
  } else if (count >= 8) {
    // Four words at 0, min(8, last), min(16, last) and last = count - 8
    // cover the 8-32 bytes.
    const uint32_t last = count - 8;
    const uint32_t second = last < 8 ? last : 8, third = last < 16 ? last : 16;
    uint64_t a, b, c, d;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + second, 8);
    std::memcpy(&c, in + third, 8);
    std::memcpy(&d, in + last, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + second, &b, 8);
    std::memcpy(out + third, &c, 8);
    std::memcpy(out + last, &d, 8);
  } else if (count > 0) {
    const uint8_t* at = ShortSpread[count];
    uint8_t v[7];
    for (int i = 0; i < 7; ++i) v[i] = in[at[i]];
    for (int i = 0; i < 7; ++i) out[at[i]] = v[i];
  }
}

void VX_CDECL MiscMemFillPattern(void* destination, const void* pattern, uint32_t patternLength,
                                 uint32_t repeatCount) {
  if (patternLength == 0 || repeatCount == 0) return;
  auto* out = static_cast<uint8_t*>(destination);
  if (patternLength == 1) {
    // Solid runs are at most 127 bytes; the short ones, most of them, are
    // stored as the short copies are, rather than by a library call.
    const uint8_t value = *static_cast<const uint8_t*>(pattern);
    if (repeatCount > 32) {
      std::memset(out, value, repeatCount);
    } else if (repeatCount >= 8) {
      // The four words of MiscMemCopy, without a branch on the length.
      const uint64_t word = value * 0x0101010101010101ull;
      const uint32_t last = repeatCount - 8;
      const uint32_t second = last < 8 ? last : 8, third = last < 16 ? last : 16;
      std::memcpy(out, &word, 8);
      std::memcpy(out + second, &word, 8);
      std::memcpy(out + third, &word, 8);
      std::memcpy(out + last, &word, 8);
    } else {
      const uint8_t* at = ShortSpread[repeatCount];
      for (int i = 0; i < 7; ++i) out[at[i]] = value;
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
