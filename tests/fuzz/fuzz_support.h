// Shared ground of the fuzz targets: a hard check that aborts (so libFuzzer
// and the replay main both see a crash), in-memory files for the plug-in,
// resource accounting around one input, and a reference scan-line decoder
// written independently of the plug-in's, for round-trip checks.
#pragma once

#include "gemimg/native_module.h"
#include "stand_in.h"
#include "vx32misc_reports.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {

[[noreturn]] __attribute__((format(printf, 3, 4))) inline void Fail(const char* file, int line,
                                                                    const char* format, ...) {
  std::fprintf(stderr, "%s:%d: check failed: ", file, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

#define FUZZ_CHECK(cond, ...)                                                                      \
  do {                                                                                             \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, "(" #cond ") " __VA_ARGS__);                     \
  } while (0)

// The plug-in attached once; the stand-in's faults and the report log clear.
inline void Begin() {
  static bool attached = false;
  if (!attached) {
    NativeModuleAttach();
    standin::UseLocaleForProfile(false);
    attached = true;
  }
  standin::ClearFaults();
  MiscReportClear();
}

// What one input may not leave behind: blocks, locks and palettes.
struct Accounting {
  uint32_t blocks = standin::LiveBlocks();
  uint32_t palettes = standin::LivePalettes();
  void Check() const {
    FUZZ_CHECK(standin::LocksHeld() == 0, "a lock outlived the call");
    FUZZ_CHECK(standin::LiveBlocks() == blocks, "%u blocks before, %u after", blocks,
               standin::LiveBlocks());
    FUZZ_CHECK(standin::LivePalettes() == palettes, "%u palettes before, %u after", palettes,
               standin::LivePalettes());
  }
};

// A file in memory, open for reading and writing, positioned at its start.
// Descriptors are kept for the next input: creating one costs more than an
// input usually does.
struct MemFile {
  int fd = -1;
  explicit MemFile(const uint8_t* data = nullptr, size_t size = 0) {
    std::vector<int>& spare = Spare();
    if (!spare.empty()) {
      fd = spare.back();
      spare.pop_back();
    } else {
      fd = memfd_create("fuzz", 0);
    }
    if (fd < 0 || ::ftruncate(fd, 0) != 0) {
      std::perror("memfd");
      std::abort();
    }
    size_t done = 0;
    while (done < size) {
      ssize_t put = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (put <= 0) std::abort();
      done += static_cast<size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
  }
  ~MemFile() { Spare().push_back(fd); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  static std::vector<int>& Spare() {
    static std::vector<int> spare;
    return spare;
  }
  std::vector<uint8_t> Bytes() const {
    off_t size = ::lseek(fd, 0, SEEK_END);
    std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
    if (!bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) != size) std::abort();
    return bytes;
  }
};

// Reads the input as a stream of little fields; past its end every field is 0.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t U8() { return at < size ? data[at++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  size_t Left() const { return at < size ? size - at : 0; }
};

// Reference decoder: the record grammar read strictly from a byte string.
// Every plane line must come out exactly planeLineBytes long (what a sound
// writer produces); anything else is a failure of the file.
struct RefDecoder {
  const std::vector<uint8_t>& bytes;
  size_t at;
  uint32_t patternLength;

  // One scan line of `planes` plane lines; its replication count goes to
  // *replication (1 when no record stands before it). False on any fault.
  bool ScanLine(uint32_t planeLineBytes, uint32_t planes, std::vector<uint8_t>* out,
                uint32_t* replication) {
    out->clear();
    *replication = 1;
    for (uint32_t k = 0; k < planes; ++k) {
      size_t start = out->size();
      while (out->size() - start < planeLineBytes) {
        if (at >= bytes.size()) return false;
        uint8_t b0 = bytes[at];
        if (b0 == 0x00) {
          if (at + 1 >= bytes.size()) return false;
          uint8_t n = bytes[at + 1];
          // A replication record cut by the end of the file: what it means
          // is the decoder's choice, so no reference.
          if (n == 0 && at + 2 < bytes.size() && bytes[at + 2] == 0xFF && at + 3 >= bytes.size())
            return false;
          if (n == 0 && at + 3 < bytes.size() && bytes[at + 2] == 0xFF) {
            if (k != 0 || out->size() != start) return false; // only before a scan line
            *replication = bytes[at + 3];
            at += 4;
            continue;
          }
          if (at + 2 + patternLength > bytes.size()) return false;
          for (uint32_t r = 0; r < n; ++r)
            out->insert(out->end(), bytes.begin() + static_cast<long>(at + 2),
                        bytes.begin() + static_cast<long>(at + 2 + patternLength));
          at += 2 + patternLength;
        } else if (b0 == 0x80) {
          if (at + 1 >= bytes.size()) return false;
          uint8_t n = bytes[at + 1];
          if (at + 2 + n > bytes.size()) return false;
          out->insert(out->end(), bytes.begin() + static_cast<long>(at + 2),
                      bytes.begin() + static_cast<long>(at + 2 + n));
          at += 2 + n;
        } else {
          out->insert(out->end(), b0 & 0x7F, (b0 & 0x80) ? 0xFF : 0x00);
          at += 1;
        }
      }
      if (out->size() - start != planeLineBytes) return false;
    }
    return true;
  }
};

} // namespace fuzz
