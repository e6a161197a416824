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
  if (count) std::memmove(destination, source, count);
}

void VX_CDECL MiscMemFillPattern(void* destination, const void* pattern, uint32_t patternLength,
                                 uint32_t repeatCount) {
  if (patternLength == 0 || repeatCount == 0) return;
  auto* out = static_cast<uint8_t*>(destination);
  if (patternLength == 1) {
    std::memset(out, *static_cast<const uint8_t*>(pattern), repeatCount);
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
