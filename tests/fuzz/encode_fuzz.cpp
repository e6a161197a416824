// The scan-line encoder on arbitrary lines: its output stays within 2n + 1
// bytes (in a buffer of exactly that size), decodes back to the line, keeps
// runs within 127 and bit strings within 255 bytes, and is byte for byte
// what a straightforward encoder of the same record choice writes.
// An input that begins with 0xEE 0xEE is repeated into a line just longer than
// 65,535 bytes, where 16-bit counts would wrap.
#include "fuzz_support.h"

#include "img/img_encode.h"
#include "imgcodec/img_records.h"

#include <cstring>
#include <memory>

namespace {

// The record choice, written as a scan over maximal runs: a run of two or
// more equal bytes becomes run records of at most 127 (a leftover single
// byte after a full run joins the literals that follow), literals become
// bit strings of at most 255.
std::vector<uint8_t> ReferenceEncode(const uint8_t* line, size_t n) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> literals;
  auto flushLiterals = [&] {
    for (size_t at = 0; at < literals.size(); at += 255) {
      size_t count = std::min<size_t>(255, literals.size() - at);
      out.push_back(0x80);
      out.push_back(static_cast<uint8_t>(count));
      out.insert(out.end(), literals.begin() + static_cast<long>(at),
                 literals.begin() + static_cast<long>(at + count));
    }
    literals.clear();
  };
  auto putRun = [&](uint8_t value, size_t count) {
    if (value == 0x00) {
      out.push_back(static_cast<uint8_t>(count));
    } else if (value == 0xFF) {
      out.push_back(static_cast<uint8_t>(0x80 | count));
    } else {
      out.push_back(0x00);
      out.push_back(static_cast<uint8_t>(count));
      out.push_back(value);
    }
  };
  if (n == 1) {
    literals.push_back(line[0]);
    flushLiterals();
    return out;
  }
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && line[j] == line[i]) ++j;
    size_t runLength = j - i;
    if (runLength == 1) {
      literals.push_back(line[i]);
      // A stretch is cut at 255 as it grows, before the next byte joins.
      if (literals.size() == 255 && i + 1 < n) flushLiterals();
      i = j;
      continue;
    }
    flushLiterals();
    // Full runs of 127; a remainder of 2 or more is a run, a remainder of
    // one byte opens the next stretch.
    while (runLength >= 127) {
      putRun(line[i], 127);
      runLength -= 127;
      i += 127;
    }
    if (runLength >= 2) {
      putRun(line[i], runLength);
      i += runLength;
    } else if (runLength == 1) {
      literals.push_back(line[i]);
      i += 1;
      // The lone byte may be followed by more literals, or by a new run: the
      // loop handles both, since the next byte differs.
    }
  }
  flushLiterals();
  return out;
}

// Decodes records into bytes, checking the encoder's limits on the way.
std::vector<uint8_t> Decode(const uint8_t* records, size_t size) {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  while (at < size) {
    uint8_t b0 = records[at];
    if (b0 == 0x00) {
      FUZZ_CHECK(at + 3 <= size, "pattern run cut off");
      uint8_t count = records[at + 1];
      FUZZ_CHECK(count >= 2 && count <= 127, "pattern run of %u", count);
      FUZZ_CHECK(records[at + 2] != 0x00 && records[at + 2] != 0xFF, "pattern of a solid byte");
      bytes.insert(bytes.end(), count, records[at + 2]);
      at += 3;
    } else if (b0 == 0x80) {
      FUZZ_CHECK(at + 2 <= size, "bit string head cut off");
      uint8_t count = records[at + 1];
      FUZZ_CHECK(count >= 1 && at + 2 + count <= size, "bit string of %u", count);
      bytes.insert(bytes.end(), records + at + 2, records + at + 2 + count);
      at += 2 + count;
    } else {
      FUZZ_CHECK((b0 & 0x7F) >= 2, "solid run of %u", b0 & 0x7F);
      bytes.insert(bytes.end(), b0 & 0x7F, (b0 & 0x80) ? 0xFF : 0x00);
      at += 1;
    }
  }
  return bytes;
}

void Check(const uint8_t* line, size_t n) {
  size_t bound = imgrec::EncodeBound(static_cast<uint32_t>(n));
  std::unique_ptr<uint8_t[]> out(new uint8_t[bound]);
  uint32_t written = ImgEncodeLine(out.get(), line, static_cast<uint32_t>(n));
  FUZZ_CHECK(written <= bound, "%u bytes for a line of %zu", written, n);
  std::vector<uint8_t> back = Decode(out.get(), written);
  FUZZ_CHECK(back.size() == n && std::memcmp(back.data(), line, n) == 0,
             "a line of %zu bytes does not come back (%zu bytes)", n, back.size());
  std::vector<uint8_t> reference = ReferenceEncode(line, n);
  FUZZ_CHECK(reference.size() == written && std::memcmp(reference.data(), out.get(), written) == 0,
             "records differ from the reference (%u vs %zu bytes)", written, reference.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  if (size == 0) return 0;
  if (size > 2 && data[0] == 0xEE && data[1] == 0xEE) {
    size_t length = 65536 + (size * 97) % 1000;
    std::vector<uint8_t> line(length);
    for (size_t i = 0; i < length; ++i) line[i] = data[1 + i % (size - 1)];
    Check(line.data(), line.size());
    return 0;
  }
  Check(data, size);
  return 0;
}
