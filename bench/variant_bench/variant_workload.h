// The generated files of variant_bench and of the variant reader's Google
// benchmarks: an 8-plane XIMG with 256 colours of its own, photo-like (few
// runs), and a 24-plane XIMG, rows padded to 16 pixels, smooth gradients
// with noise.
#pragma once

#include "imgcodec/img_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace variantgen {

// Appends the low 16 bits, high byte first: 779 (0x030B) becomes 03 0B.
inline void PutWord(std::vector<uint8_t>* out, uint32_t word) {
  out->push_back(static_cast<uint8_t>(word >> 8));
  out->push_back(static_cast<uint8_t>(word));
}

// Deterministic noise.
inline uint32_t Hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ h >> 12;
}

inline void EncodeLine(const std::vector<uint8_t>& line, std::vector<uint8_t>* scratch,
                       std::vector<uint8_t>* out) {
  // The scratch buffer is sized for the longest possible encoding, but only the n bytes produced
  // are appended. The caller keeps it between lines to save allocations.
  scratch->resize(imgrec::EncodeBound(static_cast<uint32_t>(line.size())));
  const uint32_t n = imgrec::EncodeRecords(
      scratch->data(), line.data(), static_cast<uint32_t>(line.size()),
      [](uint8_t* to, const uint8_t* from, uint32_t bytes) { std::memcpy(to, from, bytes); });
  out->insert(out->end(), scratch->data(), scratch->data() + n);
}

} // namespace variantgen

// The file of kind "ximg8" or "rgb24" (W a multiple of 16) into *out; false
// for another kind.
inline bool GenerateVariant(const char* kind, uint32_t w, uint32_t h, std::vector<uint8_t>* out) {
  using namespace variantgen;
  out->clear();
  const bool indexed = std::strcmp(kind, "ximg8") == 0;
  if (!indexed && std::strcmp(kind, "rgb24") != 0) return false;
  std::vector<uint8_t> header;
  const uint32_t planes = indexed ? 8 : 24;
  // The second word equals the header's length in words: 11 here, plus 3 for each of 256 colours,
  // so 779 for ximg8.
  for (uint32_t word :
       {1u, indexed ? 11u + 3 * 256 : 11u, planes, 1u, 85u, 85u, w, h, 0x5849u, 0x4D47u, 0u})
    PutWord(&header, word);
  if (indexed) {
    // Components are scaled from 0..255 to 0..1000, so 128 becomes 501. As 37 is odd, the second
    // component takes each of the 256 levels once.
    for (uint32_t i = 0; i < 256; ++i) {
      PutWord(&header, (i * 1000) / 255);
      PutWord(&header, ((i * 37) % 256) * 1000 / 255);
      PutWord(&header, (255 - i) * 1000 / 255);
    }
  }
  out->insert(out->end(), header.begin(), header.end());
  std::vector<uint8_t> scratch;
  if (indexed) {
    const uint32_t bytes = w / 8;
    std::vector<uint8_t> index(w);
    std::vector<std::vector<uint8_t>> plane(8, std::vector<uint8_t>(bytes));
    for (uint32_t y = 0; y < h; ++y) {
      // The sum can reach 254 + 63 + 15 = 332, which the mask wraps to 76.
      for (uint32_t x = 0; x < w; ++x)
        index[x] = static_cast<uint8_t>((x * 255 / w + y * 64 / h + (Hash(x, y) & 15)) & 255);
      for (uint32_t k = 0; k < 8; ++k) {
        // Bits are only ORed in below, so the previous line's have to be cleared first. Plane k
        // collects bit k of each index: index 5 sets planes 0 and 2.
        std::fill(plane[k].begin(), plane[k].end(), 0);
        for (uint32_t x = 0; x < w; ++x)
          if ((index[x] >> k) & 1) plane[k][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        EncodeLine(plane[k], &scratch, out);
      }
    }
  } else {
    const uint32_t padded = (w + 15) / 16 * 16;
    // Pixels past w are never written and stay zero; with w a multiple of 16 there are none.
    std::vector<uint8_t> row(3 * padded, 0);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // One noise value serves all three components. The cast wraps a sum above 255: 254 + 7 =
        // 261 gives 5.
        const uint32_t noise = Hash(x, y) & 7;
        row[3 * x] = static_cast<uint8_t>(x * 255 / w + noise);
        row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h + noise);
        row[3 * x + 2] = static_cast<uint8_t>((x + y) * 127 / (w + h) + noise);
      }
      EncodeLine(row, &scratch, out);
    }
  }
  return true;
}
