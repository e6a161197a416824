// vxImgFileRead: decodes an IMG file scan line by scan line and hands every
// image line to the host's LineProc.
#include "img/img_read.h"
#include "img/img_decode.h"
#include "platform/vx32misc.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"
#include "plugin/global_block.h"
#include "plugin/module_state.h"
#include "plugin/report_error.h"

#include <cstring>

namespace {

constexpr int32_t RoutineRead = 2;

constexpr ErrorSite SiteReadBufferAlloc{ModuleCodeRead, RoutineRead, 1, MsgGlobalMemory};
constexpr ErrorSite SitePlaneBufferAlloc{ModuleCodeRead, RoutineRead, 2, MsgGlobalMemory};
constexpr ErrorSite SiteLineBufferAlloc{ModuleCodeRead, RoutineRead, 3, MsgGlobalMemory};
constexpr ErrorSite SiteFirstRead{ModuleCodeRead, RoutineRead, 4, MsgReadError};
constexpr ErrorSite SiteReplicationPastEnd{ModuleCodeRead, RoutineRead, 5, MsgReadError};
// The record handle cannot be locked: not a record of ours.
constexpr ErrorSite SiteRecordLock{ModuleCodeRead, RoutineRead, 6, MsgInvalidParameter};
// A data type the reader has no path for (or 16 colours without 4 planes).
constexpr ErrorSite SiteUnknownDataType{ModuleCodeRead, RoutineRead, 7, MsgUnknownDataType};
// A width or height outside 0-65,535: line numbers and header words are 16-bit.
constexpr ErrorSite SiteDimensions{ModuleCodeRead, RoutineRead, 8, MsgUnknownDataType};
// The record's plane line length, planes and width do not fit the path's
// layout or its buffers.
constexpr ErrorSite SiteLayout{ModuleCodeRead, RoutineRead, 9, MsgUnknownDataType};
// The file cannot be positioned at its first record: whatever would be read
// then is not this image's data.
constexpr ErrorSite SiteSeek{ModuleCodeRead, RoutineRead, 10, MsgReadError};

constexpr uint32_t LineBufferSlack = 16;
constexpr uint32_t MaxDimension = 0xFFFF;

// The one-plane, four-plane, one-plane-into-the-line and three-plane paths.
enum ReadPath { PathNone, PathBlackWhite, PathIndexed16, PathEightBit, PathRgb };

ReadPath ImgReadPath(uint16_t dataType, uint16_t planes) {
  switch (dataType) {
  case DataTypeBlackWhite: return PathBlackWhite;
  case DataTypeIndexed16: return planes == 4 ? PathIndexed16 : PathNone;
  case DataType8Bit:
  case DataType8BitAlt: return PathEightBit;
  case DataTypeRgb24: return PathRgb;
  default: return PathNone;
  }
}

// The size of planeBuffer and lineBuffer, planes x L x 2 + 16, or 0 when
// that does not fit in 32 bits.
uint32_t ImgLineBufferBytes(uint16_t planes, uint16_t planeLineBytes) {
  const uint32_t planeData = static_cast<uint32_t>(planes) * planeLineBytes;
  if (planeData > (0xFFFFFFFFu - LineBufferSlack) / 2) return 0;
  return planeData * 2 + LineBufferSlack;
}

// Whether a path's reads and writes, the host's included, stay within
// buffers of `bufferBytes`, and the plane lines have the layout the path
// converts. width is at most 65,535 here, so nothing below overflows.
bool ImgLayoutFits(ReadPath path, uint32_t bufferBytes, uint32_t planeLineBytes, uint32_t width) {
  if (bufferBytes == 0) return false;
  const uint32_t evenWidth = 2 * ((width + 1) / 2);
  switch (path) {
  case PathBlackWhite:
    // Decoded, copied and handed over: L bytes; the host reads a line of width bits.
    return planeLineBytes <= bufferBytes && (width + 7) / 8 <= bufferBytes;
  case PathIndexed16:
    // Four plane lines decoded; width index bytes merged and handed over.
    return 4 * planeLineBytes <= bufferBytes && width <= bufferBytes;
  case PathEightBit:
    // The plane line is the host line: it must hold the whole width.
    return planeLineBytes >= width && planeLineBytes <= bufferBytes;
  case PathRgb:
    // Three component lines read at a stride of evenWidth; 3 x evenWidth
    // bytes interleaved.
    return planeLineBytes == evenWidth && 3 * evenWidth <= bufferBytes;
  case PathNone: break;
  }
  return false;
}

// Byte k of pixel i comes from byte i of component line k, the lines at a
// stride of evenWidth; evenWidth pixels are written.
void ImgInterleaveComponents(uint8_t* destination, const uint8_t* planeLines, uint32_t evenWidth) {
  for (uint32_t i = 0; i < evenWidth; ++i) {
    destination[3 * i] = planeLines[i];
    destination[3 * i + 1] = planeLines[evenWidth + i];
    destination[3 * i + 2] = planeLines[2 * evenWidth + i];
  }
}

// Byte p of bits[b] (p = 0 the least significant) is bit 7 - p of b: the
// leftmost pixel of a plane byte comes first.
struct PlaneSpreadTable {
  uint64_t bits[256];
};

constexpr PlaneSpreadTable MakePlaneSpread() {
  PlaneSpreadTable table{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint64_t spread = 0;
    for (uint32_t p = 0; p < 8; ++p)
      spread |= static_cast<uint64_t>((b >> (7 - p)) & 1u) << (8 * p);
    table.bits[b] = spread;
  }
  return table;
}

constexpr PlaneSpreadTable PlaneSpread = MakePlaneSpread();

} // namespace

void VX_STDCALL ImgMergePlanes(uint8_t* destination, const uint8_t* planeLines, uint8_t,
                               uint16_t planeLineBytes, uint16_t width) {
  // Eight pixels a column at once: each plane byte spread to one bit a
  // byte, the four shifted into their bit of the value.
  const uint8_t* plane0 = planeLines;
  const uint8_t* plane1 = plane0 + planeLineBytes;
  const uint8_t* plane2 = plane1 + planeLineBytes;
  const uint8_t* plane3 = plane2 + planeLineBytes;
  uint32_t written = 0;
  for (uint32_t x = 0; x < planeLineBytes && written < width; ++x) {
    const uint64_t values = PlaneSpread.bits[plane0[x]] | PlaneSpread.bits[plane1[x]] << 1 |
                            PlaneSpread.bits[plane2[x]] << 2 | PlaneSpread.bits[plane3[x]] << 3;
    uint8_t column[8];
    for (uint32_t p = 0; p < 8; ++p) column[p] = static_cast<uint8_t>(values >> (8 * p));
    const uint32_t take = width - written < 8 ? width - written : 8;
    std::memcpy(destination + written, column, take);
    written += take;
  }
}

namespace {

// The three buffers of a read, in the order they are allocated.
struct ReadBuffers {
  LockedBlock read;
  LockedBlock plane;
  LockedBlock line;
};

// Decodes the image of a locked record and hands every line to lineProc.
// The buffers it obtains are left in `buffers` for the caller to release,
// whatever the result: LineProc's last value, or 0 after a report.
int32_t ImgReadImage(HFILE file, const FileData& data, intptr_t context, ReadLineProc lineProc,
                     ReadBuffers* buffers) {
  const int32_t width = data.width;
  const int32_t height = data.height;
  const uint16_t planes = data.imgPlanes;
  const uint16_t patternLength = data.imgPatternLength;
  const uint16_t planeLineBytes = data.imgPlaneLineBytes;
  const int16_t dataOffset = data.imgDataOffset;
  const ReadPath path = ImgReadPath(data.imgDataType, planes);
  const uint32_t bufferBytes = ImgLineBufferBytes(planes, planeLineBytes);

  // Everything the file and the record ask for is checked before anything
  // is allocated.
  if (width < 0 || static_cast<uint32_t>(width) > MaxDimension || height < 0 ||
      static_cast<uint32_t>(height) > MaxDimension) {
    ReportSite(SiteDimensions);
    return 0;
  }
  if (path == PathNone) {
    ReportSite(SiteUnknownDataType);
    return 0;
  }
  if (!ImgLayoutFits(path, bufferBytes, planeLineBytes, static_cast<uint32_t>(width))) {
    ReportSite(SiteLayout);
    return 0;
  }
  const uint32_t evenWidth = 2 * ((static_cast<uint32_t>(width) + 1) / 2);

  buffers->read = BlockAllocLocked(GHND, ReadBufferBytes, &SiteReadBufferAlloc);
  if (!buffers->read.data) return 0;
  buffers->plane = BlockAllocLocked(GHND, bufferBytes, &SitePlaneBufferAlloc);
  if (!buffers->plane.data) return 0;
  buffers->line = BlockAllocLocked(GHND, bufferBytes, &SiteLineBufferAlloc);
  if (!buffers->line.data) return 0;
  auto* readBuffer = static_cast<uint8_t*>(buffers->read.data);
  auto* planeBuffer = static_cast<uint8_t*>(buffers->plane.data);
  auto* lineBuffer = static_cast<uint8_t*>(buffers->line.data);

  if (_llseek(file, dataOffset, FILE_BEGIN) != dataOffset) {
    ReportSite(SiteSeek);
    return 0;
  }
  const UINT got = _lread(file, readBuffer, ReadBufferDataBytes);
  if (got == static_cast<UINT>(HFILE_ERROR) || got > ReadBufferDataBytes) {
    ReportSite(SiteFirstRead);
    return 0;
  }
  readBufferFill = static_cast<uint16_t>(got);

  int32_t result = 0;
  uint16_t line = 0;
  while (line < static_cast<uint32_t>(height)) {
    int32_t decoded = 0;
    switch (path) {
    case PathBlackWhite:
      decoded = ImgDecodeLine(file, planeBuffer, readBuffer, planeLineBytes, 1, patternLength,
                              bufferBytes);
      if (decoded) MiscMonoLineCopy(lineBuffer, planeBuffer, planeLineBytes);
      break;
    case PathIndexed16:
      decoded = ImgDecodeLine(file, planeBuffer, readBuffer, planeLineBytes, 4, patternLength,
                              bufferBytes);
      if (decoded) {
        ImgMergePlanes(lineBuffer, planeBuffer, 4, planeLineBytes, static_cast<uint16_t>(width));
      }
      break;
    case PathEightBit:
      decoded = ImgDecodeLine(file, lineBuffer, readBuffer, planeLineBytes, 1, patternLength,
                              bufferBytes);
      break;
    case PathRgb:
      decoded = ImgDecodeLine(file, planeBuffer, readBuffer, planeLineBytes, 3, patternLength,
                              bufferBytes);
      if (decoded) ImgInterleaveComponents(lineBuffer, planeBuffer, evenWidth);
      break;
    case PathNone: break;
    }
    if (!decoded) return 0;
    LinePointer* cell = g_module.linePointerCellAddress;
    *cell = lineBuffer;
    if (static_cast<uint32_t>(line) + replicationCount > static_cast<uint32_t>(height)) {
      ReportSite(SiteReplicationPastEnd);
      return 0;
    }
    // A count of 0 hands this scan line over under no number.
    for (uint32_t k = 0; k < replicationCount; ++k) {
      const uint32_t number = line + k;
      result = lineProc(context, 0, static_cast<int32_t>(number), width, 1, cell,
                        LineFlags(number, static_cast<uint32_t>(height)), -1, 7);
      if (result <= 0) return result;
    }
    line = static_cast<uint16_t>(line + replicationCount);
    replicationCount = 1;
  }
  return result;
}

} // namespace

extern "C" int32_t WINAPI vxImgFileRead(HFILE file, int32_t, HGLOBAL fileData, intptr_t context,
                                        ReadLineProc lineProc, int32_t) {
  auto* data = static_cast<FileData*>(GlobalLock(fileData));
  if (!data) {
    ReportSite(SiteRecordLock);
    return 0;
  }
  readBufferPos = 0;
  replicationCount = 1;
  planeLineFill = 0;

  ReadBuffers buffers{};
  const int32_t result = ImgReadImage(file, *data, context, lineProc, &buffers);

  // Every path ends here: the buffers that were had, then the palette of a
  // read that failed or was stopped, then the record.
  BlockRelease(&buffers.line);
  BlockRelease(&buffers.read);
  BlockRelease(&buffers.plane);
  if (result <= 0 && data->palette != 0) {
    DeleteObject(FieldToHandle<HPALETTE>(data->palette));
    data->palette = 0;
  }
  GlobalUnlock(fileData);
  return result;
}
