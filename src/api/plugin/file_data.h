// FileData: the 753-byte image record shared with the host, passed as a
// moveable global memory handle. Bytes 0-735 are the host's public part (the
// plug-in touches only the named fields); bytes 736-752 are IMG's own.
// Little-endian, 32-bit fields signed, handles in 32-bit fields.
#pragma once

#include "imgcodec/img_format.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct FileData {
  uint8_t hostBytes0[4];
  char filePath[260];
  char hostText264[4];
  char hostText268[41];
  char hostText309[251];
  uint16_t hostWord560;
  uint16_t hostWord562;
  uint8_t hostBytes564[4];
  int32_t fileSize;
  int32_t readable;
  uint8_t hostBytes576[4];
  int32_t hostLong580;
  uint8_t hostBytes584[4];
  int32_t bitsPerPixel;
  int32_t width;
  int32_t height;
  int32_t xResolution; // pixels per 10,000 inches
  int32_t yResolution;
  int32_t dataType;
  uint32_t palette; // HPALETTE
  int32_t hostLong616;
  uint8_t hostBytes620[28];
  int32_t hostLong648;
  int32_t hostLong652;
  int32_t hostLong656;
  int32_t hostLong660;
  uint8_t hostBytes664[18];
  uint16_t hostWord682;
  int32_t privateSize;
  uint8_t hostBytes688[4];
  int32_t hostLong692;
  int32_t hostLong696;
  uint8_t hostBytes700[4];
  int32_t hostLong704;
  int32_t hostLong708;
  uint8_t hostBytes712[24];
  // IMG private part.
  uint16_t imgPlanes;
  uint16_t imgPatternLength;
  uint16_t imgPixelWidth;  // micrometres
  uint16_t imgPixelHeight; // micrometres
  uint16_t imgDataType;
  uint16_t imgPlaneLineBytes;
  uint16_t imgWritten;
  int16_t imgDataOffset;
  uint8_t imgReserved752;
};
#pragma pack(pop)

constexpr uint32_t FileDataSize = 753;
constexpr uint32_t FileDataPublicSize = 736;
constexpr int32_t FileDataPrivateSize = 17;

static_assert(sizeof(FileData) == FileDataSize);
static_assert(offsetof(FileData, filePath) == 4);
static_assert(offsetof(FileData, hostText264) == 264);
static_assert(offsetof(FileData, hostText268) == 268);
static_assert(offsetof(FileData, hostText309) == 309);
static_assert(offsetof(FileData, hostWord560) == 560);
static_assert(offsetof(FileData, hostWord562) == 562);
static_assert(offsetof(FileData, fileSize) == 568);
static_assert(offsetof(FileData, readable) == 572);
static_assert(offsetof(FileData, hostLong580) == 580);
static_assert(offsetof(FileData, bitsPerPixel) == 588);
static_assert(offsetof(FileData, width) == 592);
static_assert(offsetof(FileData, height) == 596);
static_assert(offsetof(FileData, xResolution) == 600);
static_assert(offsetof(FileData, yResolution) == 604);
static_assert(offsetof(FileData, dataType) == 608);
static_assert(offsetof(FileData, palette) == 612);
static_assert(offsetof(FileData, hostLong616) == 616);
static_assert(offsetof(FileData, hostLong648) == 648);
static_assert(offsetof(FileData, hostLong652) == 652);
static_assert(offsetof(FileData, hostLong656) == 656);
static_assert(offsetof(FileData, hostLong660) == 660);
static_assert(offsetof(FileData, hostWord682) == 682);
static_assert(offsetof(FileData, privateSize) == 684);
static_assert(offsetof(FileData, hostLong692) == 692);
static_assert(offsetof(FileData, hostLong696) == 696);
static_assert(offsetof(FileData, hostLong704) == 704);
static_assert(offsetof(FileData, hostLong708) == 708);
static_assert(offsetof(FileData, imgPlanes) == FileDataPublicSize);
static_assert(offsetof(FileData, imgPatternLength) == 738);
static_assert(offsetof(FileData, imgPixelWidth) == 740);
static_assert(offsetof(FileData, imgPixelHeight) == 742);
static_assert(offsetof(FileData, imgDataType) == 744);
static_assert(offsetof(FileData, imgPlaneLineBytes) == 746);
static_assert(offsetof(FileData, imgWritten) == 748);
static_assert(offsetof(FileData, imgDataOffset) == 750);

// Data-type codes (dataType, imgDataType).
constexpr int32_t DataTypeBlackWhite = 64; // 1 bit a pixel
constexpr int32_t DataTypeIndexed16 = 8;   // one palette index 0-15 a byte
constexpr int32_t DataType8Bit = 4;        // one byte a pixel
constexpr int32_t DataType8BitAlt = 32;    // handled like DataType8Bit
constexpr int32_t DataTypeRgb24 = 2;       // three component bytes a pixel
constexpr int32_t DataTypeHiColor = 16;    // two bytes a pixel, converted to three

// The factor between a record's resolution (pixels per 10,000 inches) and a
// header's pixel size (micrometres), and the two conversions: the probe's
// (a pixel size, never 0, to a resolution) and the writer's (a resolution,
// not 0, to a pixel size of which only the low 16 bits reach the header).
using imgcodec::MicrometresPer10kInches;
using imgcodec::PixelSizeFromResolution;
using imgcodec::ResolutionFromPixelSize;
