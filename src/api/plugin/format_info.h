// FormatInfo: the 112-byte format descriptor returned by vxImgGetFormatInfo.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Packing removes all padding, so the fields add up exactly: 28 bytes of numbers, 52 of text, 12
// of numbers and 20 reserved make 112. Changing one field's size moves each field after it.
struct FormatInfo {
  uint16_t infoWord0;
  uint16_t infoWord2;
  int32_t infoLong4;
  int32_t infoLong8;
  int32_t infoLong12;
  int32_t infoLong16;
  int32_t infoLong20;
  int32_t infoLong24;
  char formatExtension[4];
  // The 48 bytes include any terminator, so a terminated name has at most 47 characters.
  char formatName[48];
  int32_t infoLong80;
  int32_t infoLong84;
  int32_t infoLong88;
  uint8_t reserved92[20];
};
#pragma pack(pop)

constexpr uint32_t FormatInfoSize = 112;
static_assert(sizeof(FormatInfo) == FormatInfoSize);
static_assert(offsetof(FormatInfo, infoLong4) == 4);
static_assert(offsetof(FormatInfo, infoLong16) == 16);
static_assert(offsetof(FormatInfo, infoLong24) == 24);
static_assert(offsetof(FormatInfo, formatExtension) == 28);
static_assert(offsetof(FormatInfo, formatName) == 32);
static_assert(offsetof(FormatInfo, infoLong80) == 80);
static_assert(offsetof(FormatInfo, infoLong88) == 88);
static_assert(offsetof(FormatInfo, reserved92) == 92);
