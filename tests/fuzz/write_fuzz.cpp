// The writer on arbitrary host records and lines.
//
// The input gives the data type, width, height, resolutions, bitsPerPixel,
// a palette, where the host stops or cancels, how lines repeat, and the line
// bytes. Every host line lives in a heap buffer of exactly the host line
// length, freed at the next request, so a read beyond it or after it is
// caught. Checked: the result, the LineProc calls, the header, the record
// (grown and completed after success, unchanged after failure), nothing
// left allocated; and the file decoded again with an independent decoder
// gives back the host's lines (after remapping for 16 colours).
#include "fuzz_support.h"

#include "img/img_header.h"
#include "platform/vx32misc.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"

#include <cstring>
#include <memory>

namespace {

// These are the types a write is expected to accept; any other type must end with result 0.
constexpr int32_t kTypes[] = {DataTypeBlackWhite, DataTypeIndexed16, DataType8Bit,
                              DataType8BitAlt,    DataTypeRgb24,     DataTypeHiColor};

// The default covers the 16-colour type as well as the 8-bit ones, because the host passes
// 16-colour pixels as one byte each, not packed two to a byte.
int32_t NaturalBitsPerPixel(int32_t type) {
  switch (type) {
  case DataTypeBlackWhite: return 1;
  case DataTypeRgb24: return 24;
  case DataTypeHiColor: return 16;
  default: return 8;
  }
}

// Host bytes a line of the type needs.
uint64_t NeededBytes(int32_t type, uint32_t width) {
  // For a width of 10 this gives 2 bytes for black and white, 30 for RGB, 20 for hi-colour and 10
  // for the indexed types. Comparing the result with the line length decides whether a header is
  // required and whether the lines can be checked.
  switch (type) {
  case DataTypeBlackWhite: return (width + 7) / 8;
  case DataTypeRgb24: return 3ull * width;
  case DataTypeHiColor: return 2ull * width;
  default: return width;
  }
}

// The entry point fills this and passes its address through the writer as an opaque integer;
// HostWriteLine casts it back. It must therefore stay at one address until the write returns.
struct WriteContext {
  int32_t width;
  int32_t height;
  uint32_t lineLength; // L
  const std::vector<uint8_t>* pool;
  uint32_t repeat; // consecutive lines that are equal
  // -1 never matches, since line indices count up from 0, so the host then supplies every line.
  int32_t stopAt = -1;
  intptr_t stopValue = 0;
  int32_t nextLine = 0;
  std::unique_ptr<uint8_t[]> buffer;
  // Holds the pointer to the current line. The callback returns the address of this member, not of
  // the line, so the writer has to go through two levels.
  void* cell = nullptr;
};

// The bytes of host line j: lines j / repeat of the pool, cycled.
void FillLine(const WriteContext& c, int32_t j, uint8_t* out) {
  const std::vector<uint8_t>& pool = *c.pool;
  uint64_t start = static_cast<uint64_t>(j / static_cast<int32_t>(c.repeat)) * c.lineLength;
  for (uint32_t i = 0; i < c.lineLength; ++i)
    out[i] = pool.empty() ? 0 : pool[(start + i) % pool.size()];
}

intptr_t VX_STDCALL HostWriteLine(intptr_t context, int32_t zero, int32_t lineIndex, int32_t width,
                                  int32_t one, int32_t flags, int32_t minusOne, int32_t seven) {
  auto* c = reinterpret_cast<WriteContext*>(context);
  FUZZ_CHECK(zero == 0 && one == 1 && minusOne == -1 && seven == 7, "fixed arguments");
  FUZZ_CHECK(lineIndex == c->nextLine, "line %d asked for, %d expected", lineIndex, c->nextLine);
  FUZZ_CHECK(lineIndex == 0 || lineIndex < c->height, "line %d of %d", lineIndex, c->height);
  FUZZ_CHECK(width == c->width, "width %d, record %d", width, c->width);
  FUZZ_CHECK(flags == LineFlags(static_cast<uint32_t>(lineIndex), static_cast<uint32_t>(c->height)),
             "flags %d for line %d of %d", flags, lineIndex, c->height);
  // Counted before the stop test, so a refused request counts too. The entry point relies on this
  // to tell whether the stop was reached.
  ++c->nextLine;
  c->buffer.reset(); // the plug-in is done with the previous line
  // The previous buffer is already freed here, so a writer that touches the old line after a stop
  // is caught as well.
  if (lineIndex == c->stopAt) return c->stopValue;
  c->buffer.reset(new uint8_t[c->lineLength ? c->lineLength : 1]);
  FillLine(*c, lineIndex, c->buffer.get());
  c->cell = c->buffer.get();
  return reinterpret_cast<intptr_t>(&c->cell);
}

// File words are big-endian: bytes 0x00 0x09 read as 9. The caller must have checked that the file
// holds word i.
uint16_t FileWord(const std::vector<uint8_t>& file, size_t i) {
  return static_cast<uint16_t>(file[2 * i] << 8 | file[2 * i + 1]);
}

// What each host palette index is written as.
void ExpectedRemap(HPALETTE palette, uint8_t remap[16], bool* active) {
  for (int i = 0; i < 16; ++i) remap[i] = static_cast<uint8_t>(i);
  *active = false;
  if (!palette) return;
  // Zeroed first, so entries the call leaves unwritten, as with a palette of fewer than 16
  // colours, count as black.
  PALETTEENTRY entries[16] = {};
  GetPaletteEntries(palette, 0, 16, entries);
  bool standard = true;
  for (int i = 0; i < 16; ++i) {
    const StandardPaletteEntry& s = StandardPalette[i];
    if (entries[i].peRed != s.r || entries[i].peGreen != s.g || entries[i].peBlue != s.b)
      standard = false;
  }
  if (standard) return;
  *active = true;
  for (int i = 0; i < 16; ++i) {
    // The starting distance is above the largest possible one, 3 * 255 = 765, so the first
    // candidate is always taken.
    int best = 0, bestDistance = 1 << 30;
    for (int k = 0; k < 16; ++k) {
      const StandardPaletteEntry& s = StandardPalette[k];
      int d = std::abs(entries[i].peRed - s.r) + std::abs(entries[i].peGreen - s.g) +
              std::abs(entries[i].peBlue - s.b);
      // Strictly less, so a tie stays with the lower index. The writer must break ties the same
      // way or the pixel check fails.
      if (d < bestDistance) {
        best = k;
        bestDistance = d;
      }
    }
    remap[i] = static_cast<uint8_t>(best);
  }
}

// The file decoded again against the host lines.
void CheckLines(const std::vector<uint8_t>& file, const WriteContext& c, int32_t type,
                const uint8_t remap[16], bool remapActive) {
  uint32_t width = static_cast<uint32_t>(c.width) & 0xFFFF;
  uint32_t groups = (width + 7) / 8;
  uint32_t planeBytes = 0, planes = 0;
  // Sizes of one decoded scan line. A width of 10 gives one plane of 2 bytes for black and white,
  // four of 2 for 16 colours, one of 10 for 8-bit and three of 10 for true colour.
  switch (type) {
  case DataTypeBlackWhite: planeBytes = groups, planes = 1; break;
  case DataTypeIndexed16: planeBytes = groups, planes = 4; break;
  case DataType8Bit:
  case DataType8BitAlt: planeBytes = width, planes = 1; break;
  default: planeBytes = width, planes = 3; break;
  }
  // Decoding starts at byte 18, right after the nine header words.
  fuzz::RefDecoder decoder{file, 18, 1};
  std::vector<uint8_t> host(c.lineLength ? c.lineLength : 1), scan;
  int32_t line = 0;
  while (line < c.height) {
    uint32_t replication = 1;
    FUZZ_CHECK(decoder.ScanLine(planeBytes, planes, &scan, &replication),
               "scan line for line %d does not decode", line);
    // A count of 0 would never advance the line and the loop would not end; a count past the
    // height would compare lines the host never gave.
    FUZZ_CHECK(replication >= 1 && line + static_cast<int32_t>(replication) <= c.height,
               "replication %u at line %d of %d", replication, line, c.height);
    // One scan line stands for replication host lines, and each is compared on its own, so folding
    // lines that differ is caught.
    for (uint32_t r = 0; r < replication; ++r, ++line) {
      FillLine(c, line, host.data());
      switch (type) {
      case DataTypeBlackWhite:
        // The file holds the complement of the host's bits. Whole bytes are compared, so for a
        // width of 10 the six bits past the edge must be inverted host bits too.
        for (uint32_t i = 0; i < groups; ++i)
          FUZZ_CHECK(scan[i] == static_cast<uint8_t>(~host[i]), "line %d byte %u", line, i);
        break;
      case DataTypeIndexed16:
        // Plane k carries bit k of the index, with the leftmost pixel in the high bit. Pixel 10 is
        // mask 0x20 of byte 1 in each plane; set in planes 0 and 2 it gives index 5.
        for (uint32_t p = 0; p < groups * 8; ++p) {
          uint8_t value = 0;
          for (uint32_t k = 0; k < 4; ++k)
            if (scan[k * groups + p / 8] & (0x80 >> (p % 8))) value |= 1 << k;
          if (p >= width) {
            FUZZ_CHECK(value == 0, "pixel %u past the width is %u", p, value);
          } else if (!remapActive) {
            // Without a remap only the low four bits count: a host byte of 0x13 is expected as 3.
            FUZZ_CHECK(value == (host[p] & 0x0F), "line %d pixel %u: %u for %u", line, p, value,
                       host[p]);
          } else if (host[p] <= 15) {
            // Host values above 15 have no entry in the remap table, so with an active remap they
            // are not compared.
            FUZZ_CHECK(value == remap[host[p]], "line %d pixel %u: %u for host %u", line, p, value,
                       host[p]);
          }
        }
        break;
      case DataType8Bit:
      case DataType8BitAlt:
        FUZZ_CHECK(std::memcmp(scan.data(), host.data(), width) == 0, "8-bit line %d", line);
        break;
      default:
        for (uint32_t j = 0; j < width; ++j) {
          uint8_t pixel[3];
          if (type == DataTypeRgb24) {
            std::memcpy(pixel, &host[3 * j], 3);
          } else {
            MiscHiColorToRgb(pixel, &host[2 * j], 1);
          }
          // The file keeps the components in separate planes of width bytes, while the host's
          // pixels are interleaved, hence i * width + j against pixel[i].
          for (uint32_t i = 0; i < 3; ++i)
            FUZZ_CHECK(scan[i * width + j] == pixel[i], "line %d pixel %u component %u", line, j,
                       i);
        }
        break;
      }
    }
  }
  FUZZ_CHECK(decoder.at == file.size(), "%zu bytes after the last line", file.size() - decoder.at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Begin();
  // Set up before the palette and record are allocated and checked after both are freed, so
  // whatever is then left over comes from the write.
  fuzz::Accounting accounting;
  fuzz::Input in{data, size};

  uint8_t typeByte = in.U8();
  // Six of seven values pick a listed type; the seventh reads a raw 32-bit type. That one can
  // still hit a listed value, so known is found by searching the table.
  int32_t type = typeByte % 7 < 6 ? kTypes[typeByte % 7] : static_cast<int32_t>(in.U32());
  bool known = false;
  for (int32_t t : kTypes) known = known || t == type;
  uint16_t widthWord = in.U16();
  // 0xE000 to 0xEFFF give the widths 65535 down to 61440; other words give 0 to 299.
  int32_t width = (widthWord & 0xF000) == 0xE000 ? 65535 - (widthWord & 0x0FFF) : widthWord % 300;
  if ((widthWord & 0xF000) == 0xC000) width = static_cast<int32_t>(in.U32()); // beyond 16 bits
  uint8_t heightByte = in.U8();
  int32_t height = (heightByte & 0x80) ? in.U16() % 700 : heightByte % 40;
  // Keep inputs fast: tall images (runs of more than 255 lines) only narrow,
  // wide ones only a few lines high.
  if (static_cast<uint32_t>(width & 0xFFFF) > 64 && height > 40) height = 40;
  // The limits look at the low 16 bits, because only those reach the file: a width of 65546 is
  // treated as 10.
  if (static_cast<uint32_t>(width & 0xFFFF) > 4096 && height > 2) height = 2;
  int32_t xResolution = static_cast<int32_t>(in.U32());
  int32_t yResolution = static_cast<int32_t>(in.U32());
  uint8_t bppByte = in.U8();
  // From 0xC0 up the depth is 0 to 63 whatever the type, which can make host lines too short for
  // it, even empty.
  int32_t bitsPerPixel = bppByte < 0xC0 ? NaturalBitsPerPixel(type) : bppByte - 0xC0;
  uint8_t paletteByte = in.U8();
  uint8_t stopByte = in.U8();
  uint8_t stopLine = in.U8();
  uint8_t repeatByte = in.U8();
  uint8_t recordByte = in.U8();

  // The host palette.
  HPALETTE palette = 0;
  if (paletteByte != 0) {
    // 0xFF builds the exact standard palette, which must switch remapping off. Other values give 1
    // to 20 colours, so both short palettes and ones beyond 16 entries occur.
    uint32_t count = paletteByte == 0xFF ? 16 : paletteByte % 20 + 1;
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(count);
    for (uint32_t i = 0; i < count; ++i) {
      PALETTEENTRY& e = logical->palPalEntry[i];
      if (paletteByte == 0xFF) {
        e = PALETTEENTRY{StandardPalette[i].r, StandardPalette[i].g, StandardPalette[i].b, 0};
      } else {
        // Braced initialisers are evaluated left to right, so the input bytes fill red, green and
        // blue in that order.
        e = PALETTEENTRY{in.U8(), in.U8(), in.U8(), 0};
      }
    }
    palette = CreatePalette(logical);
  }
  std::vector<uint8_t> pool(data + in.at, data + size);

  // The host record: public part only, or the whole 753 bytes, the bytes
  // the plug-in must not touch holding a pattern.
  SIZE_T recordSize = (recordByte & 1) ? FileDataSize : FileDataPublicSize;
  HGLOBAL record = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, recordSize);
  auto* fields = static_cast<FileData*>(GlobalLock(record));
  // The pattern replaces the zeroed memory, so a stray write of 0 shows up too. The named fields
  // are set afterwards.
  for (SIZE_T i = 0; i < recordSize; ++i)
    reinterpret_cast<uint8_t*>(fields)[i] = static_cast<uint8_t>(i * 7 + recordByte);
  fields->bitsPerPixel = bitsPerPixel;
  fields->width = width;
  fields->height = height;
  fields->xResolution = xResolution;
  fields->yResolution = yResolution;
  fields->dataType = type;
  fields->palette = palette;
  // Copied after the fields are set: this is the state a failed write must leave byte for byte.
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(fields),
                              reinterpret_cast<uint8_t*>(fields) + recordSize);
  // Unlocked before the write, which has to resize the block, and so that the later lock count
  // shows only the test's own lock.
  GlobalUnlock(record);

  uint32_t width16 = static_cast<uint32_t>(width) & 0xFFFF;
  uint32_t height16 = static_cast<uint32_t>(height) & 0xFFFF;
  WriteContext context{};
  context.width = static_cast<int32_t>(width16);
  context.height = static_cast<int32_t>(height16);
  // Depth times groups of 8 pixels is a byte count: width 10 at 24 bits gives 24 * 2 = 48 bytes,
  // of which 30 hold pixels.
  context.lineLength = static_cast<uint32_t>(bitsPerPixel) * ((width16 + 7) / 8);
  context.pool = &pool;
  // 100000 is more than any height here, so all lines are equal and long runs must be split into
  // several replication records.
  context.repeat = repeatByte == 0 ? 1 : repeatByte > 200 ? 100000 : repeatByte % 9 + 1;
  if (stopByte < 0x20) {
    // The stop line may lie beyond the last line; then the host never stops.
    context.stopAt = stopLine;
    context.stopValue = stopByte < 0x10 ? 0 : -1;
  }
  uint8_t remap[16];
  bool remapActive = false;
  ExpectedRemap(palette, remap, &remapActive);

  fuzz::MemFile file;
  int32_t result =
      vxImgFileWrite(file.fd, record, reinterpret_cast<intptr_t>(&context), HostWriteLine);
  context.buffer.reset();
  std::vector<uint8_t> bytes = file.Bytes();
  FUZZ_CHECK(result == 1 || result == 0 || result == -1, "result %d", result);
  bool stopped = context.stopAt >= 0 && context.nextLine > context.stopAt;
  if (stopped)
    FUZZ_CHECK(result == static_cast<int32_t>(context.stopValue), "stop gave %d", result);
  if (!known || width16 == 0)
    FUZZ_CHECK(result == 0, "type %d width %d wrote %d", type, width, result);

  // The header: written for every record the writer takes (a data type it
  // knows and host lines long enough for it); a refused record may leave the
  // file empty.
  bool takes = known && NeededBytes(type, width16) <= context.lineLength;
  // Required even when the host stops at the first line, so the header must not depend on the
  // lines.
  if (takes) FUZZ_CHECK(bytes.size() >= 18, "header of %zu bytes", bytes.size());
  // A partly written header of 1 to 17 bytes is never accepted.
  if (bytes.size() < 18) {
    FUZZ_CHECK(result == 0 && bytes.empty(), "result %d with %zu bytes", result, bytes.size());
  } else {
    FUZZ_CHECK(FileWord(bytes, 0) == 1 && FileWord(bytes, 1) == 9, "version and length");
    FUZZ_CHECK(FileWord(bytes, 6) == width16 && FileWord(bytes, 7) == height16, "dimensions");
    if (xResolution != 0)
      FUZZ_CHECK(FileWord(bytes, 4) == static_cast<uint16_t>(PixelSizeFromResolution(xResolution)),
                 "pixel width for %d", xResolution);
    if (yResolution != 0)
      FUZZ_CHECK(FileWord(bytes, 5) == static_cast<uint16_t>(PixelSizeFromResolution(yResolution)),
                 "pixel height for %d", yResolution);
    if (known) {
      bool trueColour = type == DataTypeRgb24 || type == DataTypeHiColor;
      bool eightBit = type == DataType8Bit || type == DataType8BitAlt;
      FUZZ_CHECK(FileWord(bytes, 2) == (trueColour                  ? 1
                                        : eightBit                  ? 8
                                        : type == DataTypeIndexed16 ? 4
                                                                    : 1),
                 "planes word");
      // True colour is stored as 1 plane with a pattern length of 3, unlike 8-bit, which has 8
      // planes and a length of 1.
      FUZZ_CHECK(FileWord(bytes, 3) == (trueColour ? 3 : 1), "pattern length word");
      FUZZ_CHECK(FileWord(bytes, 8) == (trueColour ? 3 : 1), "colour model word");
    }
  }

  fields = static_cast<FileData*>(GlobalLock(record));
  FUZZ_CHECK(standin::LockCount(record) == 1, "the writer left the record locked");
  if (result == 1) {
    FUZZ_CHECK(GlobalSize(record) == FileDataSize, "record of %zu bytes", GlobalSize(record));
    FUZZ_CHECK(fields->readable == 1 && fields->hostLong580 == 2 && fields->hostLong616 == 0 &&
                   fields->hostLong648 == 0 && fields->hostLong652 == 0 &&
                   fields->privateSize == FileDataPrivateSize,
               "public fields after a write");
    // The private fields must repeat what the header says, so they are compared with the file's
    // words and not with the request.
    FUZZ_CHECK(fields->imgPlanes == FileWord(bytes, 2) &&
                   fields->imgPatternLength == FileWord(bytes, 3) &&
                   fields->imgPixelWidth == FileWord(bytes, 4) &&
                   fields->imgPixelHeight == FileWord(bytes, 5) &&
                   fields->imgDataType == static_cast<uint16_t>(type) && fields->imgWritten == 1 &&
                   fields->imgDataOffset == 18,
               "private fields after a write");
    // Untouched public bytes.
    const auto* now = reinterpret_cast<const uint8_t*>(fields);
    for (size_t i = 0; i < FileDataPublicSize; ++i) {
      // Byte ranges of the public fields a write may change; 648 to 655 spans two longs.
      bool named = (i >= 572 && i < 576) || (i >= 580 && i < 584) || (i >= 616 && i < 620) ||
                   (i >= 648 && i < 656) || (i >= 684 && i < 688);
      if (!named) FUZZ_CHECK(now[i] == before[i], "public byte %zu changed by a write", i);
    }
    // A height of 0 still costs one request.
    FUZZ_CHECK(context.nextLine == (height16 == 0 ? 1 : static_cast<int32_t>(height16)),
               "%d lines asked for", context.nextLine);
    // This guard also protects CheckLines, which would index past its host buffer if the lines
    // were shorter than the type needs.
    if (NeededBytes(type, width16) <= context.lineLength)
      CheckLines(bytes, context, type, remap, remapActive);
  } else {
    FUZZ_CHECK(GlobalSize(record) == recordSize, "a failed write resized the record");
    FUZZ_CHECK(std::memcmp(fields, before.data(), recordSize) == 0,
               "a failed write changed the record");
  }
  GlobalUnlock(record);
  GlobalFree(record);
  if (palette) DeleteObject(palette);
  // Runs last, since the record and the palette would otherwise count as left over.
  accounting.Check();
  return 0;
}
