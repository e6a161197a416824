// The probe and the reader on arbitrary bytes, as a host would drive them.
//
// Checked for every input: the probe's result and record agree with the
// header; every line handed to LineProc lies inside one live, locked global
// block for the length the data type promises, in order and with the right
// numbers and flags; after the read the palette is gone exactly when the
// read failed; nothing is left allocated or locked. When an independent
// strict decoding of the file gives every scan line whole, the reader must
// succeed and hand over exactly those lines.
#include "fuzz_support.h"

#include "plugin/exports.h"
#include "plugin/file_data.h"
#include "plugin/module_state.h"

#include <cstring>

namespace {

uint16_t Word(const uint8_t* data, size_t i) {
  return static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
}

// The host line the reader promises: width index bytes for 16 colours, the
// plane line for black and white.
struct Expected {
  bool known = false;          // the reference decoding covered the image
  bool fails = false;          // ... and says the read must fail (site 5)
  std::vector<uint8_t> lines;  // host lines, one after another
  std::vector<uint32_t> first; // offset in `lines` of each image line
};

struct ReadContext {
  int32_t width;
  int32_t height;
  bool colour;
  uint32_t lineBytes;
  uint32_t nextLine = 0;
  HGLOBAL block = 0;
  // Bytes left for the per-byte checks of this input: a few header bytes can
  // ask for millions of replicated wide lines, and the bounds checks alone
  // keep each call cheap.
  uint64_t byteBudget = 256u << 10;
  int32_t stopAt = -1; // the line whose call returns stopValue
  int32_t stopValue = 0;
  const Expected* expected;
};

int32_t VX_STDCALL HostReadLine(intptr_t context, int32_t zero, int32_t lineNumber, int32_t width,
                                int32_t one, LinePointer* cell, int32_t flags, int32_t minusOne,
                                int32_t seven) {
  auto* c = reinterpret_cast<ReadContext*>(context);
  FUZZ_CHECK(zero == 0 && one == 1 && minusOne == -1 && seven == 7, "fixed arguments");
  FUZZ_CHECK(cell == g_module.linePointerCellAddress, "the cell is LinePointerCell");
  FUZZ_CHECK(lineNumber >= 0 && static_cast<uint32_t>(lineNumber) == c->nextLine,
             "line %d handed over, %u expected", lineNumber, c->nextLine);
  FUZZ_CHECK(lineNumber < c->height, "line %d of %d", lineNumber, c->height);
  FUZZ_CHECK(width == c->width, "width %d, record says %d", width, c->width);
  FUZZ_CHECK(flags ==
                 LineFlags(static_cast<uint32_t>(lineNumber), static_cast<uint32_t>(c->height)),
             "flags %d for line %d of %d", flags, lineNumber, c->height);
  const auto* line = static_cast<const uint8_t*>(*cell);
  HGLOBAL block = 0;
  SIZE_T offset = 0, size = 0;
  FUZZ_CHECK(standin::BlockContaining(line, &block, &offset, &size), "line outside every block");
  FUZZ_CHECK(offset + c->lineBytes <= size, "line of %u bytes at %zu of a %zu-byte block",
             c->lineBytes, offset, size);
  FUZZ_CHECK(standin::LockCount(block) > 0, "line buffer not locked");
  if (c->block == 0) c->block = block;
  FUZZ_CHECK(block == c->block, "the line buffer changed within a read");
  bool deep = c->byteBudget >= c->lineBytes;
  if (deep) c->byteBudget -= c->lineBytes;
  if (c->colour && deep) {
    for (uint32_t i = 0; i < c->lineBytes; ++i)
      FUZZ_CHECK(line[i] <= 15, "index %u at pixel %u", line[i], i);
  }
  if (deep && c->expected->known && !c->expected->fails && c->lineBytes > 0) {
    const Expected& e = *c->expected;
    FUZZ_CHECK(static_cast<size_t>(lineNumber) < e.first.size(), "more lines than decoded");
    FUZZ_CHECK(std::memcmp(line, e.lines.data() + e.first[static_cast<size_t>(lineNumber)],
                           c->lineBytes) == 0,
               "line %d differs from the reference decoding", lineNumber);
  }
  ++c->nextLine;
  if (lineNumber == c->stopAt) return c->stopValue;
  return 1;
}

// Decodes the whole image strictly; leaves `known` false when the file is
// not strictly well formed or the lines would take too much memory.
Expected Reference(const std::vector<uint8_t>& file, uint32_t dataOffset, uint32_t planes,
                   uint32_t patternLength, uint32_t width, uint32_t height) {
  Expected e;
  uint32_t planeBytes = (width + 7) / 8;
  uint32_t lineBytes = planes == 4 ? width : planeBytes;
  if (patternLength + 2 > 8192) return e;
  if (static_cast<uint64_t>(lineBytes) * height > (256u << 10)) return e;
  if (height == 0) {
    e.known = true;
    return e;
  }
  fuzz::RefDecoder decoder{file, dataOffset, patternLength};
  std::vector<uint8_t> planeData;
  uint32_t line = 0;
  while (line < height) {
    uint32_t replication = 1;
    if (!decoder.ScanLine(planeBytes, planes, &planeData, &replication)) return e;
    if (line + replication > height) {
      e.known = true;
      e.fails = true;
      return e;
    }
    std::vector<uint8_t> host(lineBytes);
    if (planes == 1) {
      for (uint32_t i = 0; i < planeBytes; ++i) host[i] = static_cast<uint8_t>(~planeData[i]);
    } else {
      for (uint32_t p = 0; p < width; ++p) {
        uint8_t value = 0;
        for (uint32_t k = 0; k < 4; ++k)
          if (planeData[k * planeBytes + p / 8] & (0x80 >> (p % 8))) value |= 1 << k;
        host[p] = value;
      }
    }
    for (uint32_t r = 0; r < replication; ++r) {
      e.first.push_back(static_cast<uint32_t>(e.lines.size()));
      e.lines.insert(e.lines.end(), host.begin(), host.end());
    }
    line += replication;
  }
  e.known = true;
  return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  fuzz::Accounting accounting;
  fuzz::MemFile file(data, size);
  intptr_t result = vxImgGetFileData(file.fd, 0, 0, 0);
  FUZZ_CHECK(result != -1, "the probe ran out of memory without a fault");
  if (result == 0) {
    FUZZ_CHECK(MiscReportCount() > 0, "a rejected file without a report");
    accounting.Check();
    return 0;
  }
  FUZZ_CHECK(size >= 18, "a %zu-byte file was accepted", size);
  FUZZ_CHECK(lseek(file.fd, 0, SEEK_CUR) == 18, "the probe read other than 18 bytes");
  FUZZ_CHECK(MiscReportCount() == 0, "an accepted file with a report");
  auto handle = static_cast<HGLOBAL>(result);
  FUZZ_CHECK(standin::LockCount(handle) == 0 && GlobalSize(handle) == FileDataSize,
             "the record comes back unlocked and 753 bytes long");

  // The record against the header.
  auto* record = static_cast<FileData*>(GlobalLock(handle));
  uint16_t headerWords = Word(data, 1), planes = Word(data, 2);
  FUZZ_CHECK(Word(data, 0) == 1 && (headerWords == 8 || headerWords == 9), "header accepted");
  FUZZ_CHECK(planes == 1 || planes == 4, "%u planes accepted", planes);
  FUZZ_CHECK(headerWords == 8 || Word(data, 8) <= 3, "colour model above 3 accepted");
  FUZZ_CHECK(record->width == Word(data, 6) && record->height == Word(data, 7), "dimensions");
  FUZZ_CHECK(record->imgPlanes == planes && record->imgPatternLength == Word(data, 3), "planes");
  FUZZ_CHECK(record->imgPlaneLineBytes == (Word(data, 6) + 7) / 8, "plane line bytes");
  FUZZ_CHECK(record->imgDataOffset == 2 * headerWords, "data offset");
  FUZZ_CHECK(record->xResolution == ResolutionFromPixelSize(Word(data, 4)) &&
                 record->yResolution == ResolutionFromPixelSize(Word(data, 5)),
             "resolutions");
  bool colour = planes == 4;
  FUZZ_CHECK(record->dataType == (colour ? DataTypeIndexed16 : DataTypeBlackWhite) &&
                 record->imgDataType == record->dataType &&
                 record->bitsPerPixel == (colour ? 8 : 1),
             "data type");
  FUZZ_CHECK(colour == (record->palette != 0), "palette only for 16 colours");
  FUZZ_CHECK(!colour || standin::IsLivePalette(record->palette), "the palette is live");
  ReadContext context{};
  context.width = record->width;
  context.height = record->height;
  context.colour = colour;
  context.lineBytes = colour ? static_cast<uint32_t>(record->width) : record->imgPlaneLineBytes;
  std::vector<uint8_t> bytes(data, data + size);
  Expected expected = Reference(bytes, static_cast<uint32_t>(record->imgDataOffset), planes,
                                record->imgPatternLength, static_cast<uint32_t>(record->width),
                                static_cast<uint32_t>(record->height));
  context.expected = &expected;
  // A trailer byte 0xA5 makes the host stop at the line given by the byte
  // before it, with a value from the byte before that.
  if (size >= 21 && data[size - 1] == 0xA5) {
    context.stopAt = data[size - 2];
    context.stopValue =
        static_cast<int8_t>(data[size - 3]) <= 0 ? static_cast<int8_t>(data[size - 3]) : 0;
    expected.known = false;
  }
  GlobalUnlock(handle);

  int32_t read =
      vxImgFileRead(file.fd, 0, handle, reinterpret_cast<intptr_t>(&context), HostReadLine, 0);
  record = static_cast<FileData*>(GlobalLock(handle));
  FUZZ_CHECK(standin::LockCount(handle) == 1, "the reader left the record locked");
  if (read > 0) {
    FUZZ_CHECK(context.nextLine == static_cast<uint32_t>(context.height),
               "success after %u of %d lines", context.nextLine, context.height);
    FUZZ_CHECK(colour == (record->palette != 0), "the palette survives a good read");
  } else {
    FUZZ_CHECK(record->palette == 0, "a failed read keeps its palette");
  }
  if (expected.known) {
    bool shouldSucceed = !expected.fails && context.height > 0;
    FUZZ_CHECK((read > 0) == shouldSucceed, "a well-formed file read with result %d", read);
  }
  if (read == 0 && context.stopAt < 0 && context.height > 0)
    FUZZ_CHECK(MiscReportCount() > 0, "a failed read without a report");
  if (record->palette) DeleteObject(record->palette);
  GlobalUnlock(handle);
  GlobalFree(handle);
  accounting.Check();
  return 0;
}
