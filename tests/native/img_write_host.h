// A small host for the writer's tests: a FileData record made as a host makes
// it, a writing LineProc that serves lines from memory and logs its calls,
// and a reference reader of the records the writer produces (one-byte
// patterns, byte lines of known lengths), independent of the plug-in's own
// decoder.
#pragma once

#include "platform/line_proc.h"
#include "platform/platform.h"
#include "plugin/file_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct LineCall {
  intptr_t context;
  int32_t zero, lineIndex, width, one, flags, minusOne, seven;
  bool operator==(const LineCall& o) const {
    return context == o.context && zero == o.zero && lineIndex == o.lineIndex && width == o.width &&
           one == o.one && flags == o.flags && minusOne == o.minusOne && seven == o.seven;
  }
};
inline std::ostream& operator<<(std::ostream& out, const LineCall& c) {
  return out << "{line " << c.lineIndex << ", width " << c.width << ", flags " << c.flags << "}";
}

// Serves lines[i % lines.size()] for line i. Each line is handed over in a
// fresh heap block of exactly its size, so reading past it is caught by the
// sanitizers. failAt / cancelAt make that line's request return 0 / -1.
struct LineSource {
  std::vector<Bytes> lines;
  std::optional<int32_t> failAt;
  std::optional<int32_t> cancelAt;
  std::vector<LineCall> calls;
  Bytes current;
  LinePointer cell = nullptr;
};

inline intptr_t VX_STDCALL ServeLine(intptr_t context, int32_t zero, int32_t lineIndex,
                                     int32_t width, int32_t one, int32_t flags, int32_t minusOne,
                                     int32_t seven) {
  auto* source = reinterpret_cast<LineSource*>(context);
  source->calls.push_back({context, zero, lineIndex, width, one, flags, minusOne, seven});
  if (source->failAt && *source->failAt == lineIndex) return 0;
  if (source->cancelAt && *source->cancelAt == lineIndex) return -1;
  // A fresh copy: its block is exactly the line's size.
  source->current = Bytes(source->lines[static_cast<size_t>(lineIndex) % source->lines.size()]);
  source->cell = source->current.data();
  return reinterpret_cast<intptr_t>(&source->cell);
}

struct RecordFields {
  int32_t dataType;
  int32_t bitsPerPixel;
  int32_t width;
  int32_t height;
  int32_t xResolution = 720000;
  int32_t yResolution = 720000;
  HPALETTE palette = 0;
};

// A host record of `bytes` bytes (736 unless a test wants otherwise),
// moveable, every byte set to a marker, then the fields the writer reads.
inline HGLOBAL MakeHostRecord(const RecordFields& record, uint32_t bytes = FileDataPublicSize) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, bytes);
  auto* raw = static_cast<uint8_t*>(GlobalLock(handle));
  for (uint32_t i = 0; i < bytes; ++i) raw[i] = static_cast<uint8_t>(0xA5 ^ i);
  auto put = [&](size_t offset, int32_t value) { std::memcpy(raw + offset, &value, 4); };
  put(offsetof(FileData, bitsPerPixel), record.bitsPerPixel);
  put(offsetof(FileData, width), record.width);
  put(offsetof(FileData, height), record.height);
  put(offsetof(FileData, xResolution), record.xResolution);
  put(offsetof(FileData, yResolution), record.yResolution);
  put(offsetof(FileData, dataType), record.dataType);
  put(offsetof(FileData, palette), static_cast<int32_t>(record.palette));
  GlobalUnlock(handle);
  return handle;
}

inline Bytes RecordBytes(HGLOBAL handle) {
  const auto* raw = static_cast<const uint8_t*>(GlobalLock(handle));
  Bytes bytes(raw, raw + GlobalSize(handle));
  GlobalUnlock(handle);
  return bytes;
}

inline uint16_t HeaderWord(const Bytes& file, uint32_t word) {
  return static_cast<uint16_t>(file[2 * word] * 256u + file[2 * word + 1]);
}

// Decodes records of one-byte patterns at `at` until `count` bytes are made.
// Fails the test (and returns what it has) on a malformed stream, an
// overshoot or a replication record in the middle of a byte line.
inline Bytes DecodeByteLine(const Bytes& data, size_t& at, size_t count) {
  Bytes out;
  while (out.size() < count) {
    if (at >= data.size()) {
      ADD_FAILURE() << "stream ends inside a byte line";
      return out;
    }
    uint8_t b0 = data[at];
    if (b0 == 0x00) {
      if (at + 2 >= data.size()) {
        ADD_FAILURE() << "cut pattern run";
        return out;
      }
      if (data[at + 1] == 0x00 && data[at + 2] == 0xFF) {
        ADD_FAILURE() << "replication record inside a byte line";
        return out;
      }
      out.insert(out.end(), data[at + 1], data[at + 2]);
      at += 3;
    } else if (b0 == 0x80) {
      size_t n = data.at(at + 1);
      if (at + 2 + n > data.size()) {
        ADD_FAILURE() << "cut bit string";
        return out;
      }
      out.insert(out.end(), data.begin() + static_cast<long>(at + 2),
                 data.begin() + static_cast<long>(at + 2 + n));
      at += 2 + n;
    } else {
      out.insert(out.end(), b0 & 0x7Fu, (b0 & 0x80) ? 0xFF : 0x00);
      at += 1;
    }
  }
  EXPECT_EQ(out.size(), count) << "a record runs past the byte line";
  return out;
}

// One scan line as the file holds it: its replication count (1 without a
// record) and its byte lines.
struct ScanLine {
  uint32_t count;
  std::vector<Bytes> byteLines;
};

// Reads the scan lines after an 18-byte header, each made of `lengths`
// byte lines; the whole data must be consumed.
inline std::vector<ScanLine> ReadScanLines(const Bytes& file, const std::vector<size_t>& lengths) {
  std::vector<ScanLine> lines;
  size_t at = 18;
  while (at < file.size()) {
    ScanLine line{1, {}};
    if (at + 3 < file.size() && file[at] == 0 && file[at + 1] == 0 && file[at + 2] == 0xFF) {
      line.count = file[at + 3];
      at += 4;
    }
    for (size_t length : lengths) line.byteLines.push_back(DecodeByteLine(file, at, length));
    lines.push_back(line);
  }
  return lines;
}

// The image lines the scan lines stand for.
inline std::vector<std::vector<Bytes>> ExpandScanLines(const std::vector<ScanLine>& lines) {
  std::vector<std::vector<Bytes>> image;
  for (const ScanLine& line : lines) {
    for (uint32_t k = 0; k < line.count; ++k) image.push_back(line.byteLines);
  }
  return image;
}
