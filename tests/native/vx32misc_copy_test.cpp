// VX32MISC's copy and fill, whose short cases take their own path: every
// short length, overlapping ranges both ways, and not a byte outside the
// destination.
#include "platform/vx32misc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Multiplying by the odd number 7 gives 200 different bytes for the 200 used here, so a byte
// copied from the wrong place cannot match by chance.
Bytes Numbered(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(MiscMemCopy, EveryLengthAndOverlapAsMemmove) {
  for (uint32_t count = 0; count <= 80; ++count) {
    for (int shift = -9; shift <= 9; ++shift) {
      Bytes got = Numbered(200), want = got;
      // The source starts at 60 and the destination at 51 to 69, so even 80 bytes end by 149,
      // inside the 200. Comparing whole buffers also checks the bytes around the destination.
      const size_t from = 60, to = static_cast<size_t>(60 + shift);
      MiscMemCopy(got.data() + to, got.data() + from, count);
      std::memmove(want.data() + to, want.data() + from, count);
      ASSERT_EQ(got, want) << "count " << count << ", destination " << shift << " from the source";
    }
  }
}

TEST(MiscMemFillPattern, EveryLengthOfShortPatterns) {
  for (uint32_t patternLength = 1; patternLength <= 3; ++patternLength) {
    const uint8_t pattern[3] = {0xA1, 0xB2, 0xC3};
    for (uint32_t repeat = 0; repeat <= 140; ++repeat) {
      // Three bytes times 140 is 420; the other 16 leave at least 8 guard bytes of 0xEE, a value
      // not in the pattern, on each side.
      Bytes got(3 * 140 + 16, 0xEE), want = got;
      MiscMemFillPattern(got.data() + 8, pattern, patternLength, repeat);
      for (uint32_t i = 0; i < patternLength * repeat; ++i)
        want[8 + i] = pattern[i % patternLength];
      ASSERT_EQ(got, want) << "pattern of " << patternLength << ", " << repeat << " times";
    }
  }
}

} // namespace
