// vxImgFileWrite: the header, the palette mapping onto StandardPalette, the
// scan lines (ImgWriteLines) and, after success, the host's record grown to
// 753 bytes and completed with the IMG private fields.
#include "img/img_header.h"
#include "img/img_write_lines.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"
#include "plugin/global_block.h"
#include "plugin/report_error.h"

namespace {

constexpr int32_t RoutineFileWrite = 1;
constexpr int32_t RoutineWriteHeader = 2;
constexpr int32_t RoutineWriteHeaderWord = 7;
constexpr int32_t RoutineMapPalette = 8;

constexpr ErrorSite SiteGrowRecord{ModuleCodeWrite, RoutineFileWrite, 1, MsgGlobalMemory};
// Checked before anything is written, so a refused record leaves no file
// content behind.
constexpr ErrorSite SiteUnknownDataType{ModuleCodeWrite, RoutineFileWrite, 2, MsgUnknownDataType};
constexpr ErrorSite SiteHostLineTooShort{ModuleCodeWrite, RoutineFileWrite, 3, MsgInvalidParameter};
constexpr ErrorSite SiteLockRecord{ModuleCodeWrite, RoutineFileWrite, 4, MsgGlobalMemory};
constexpr ErrorSite SiteLockGrownRecord{ModuleCodeWrite, RoutineFileWrite, 5, MsgGlobalMemory};
constexpr ErrorSite SiteHeader{ModuleCodeWrite, RoutineWriteHeader, 1, MsgWriteError};
constexpr ErrorSite SiteHeaderWord{ModuleCodeWrite, RoutineWriteHeaderWord, 1, MsgUnknownFormat};
constexpr ErrorSite SitePaletteBlock{ModuleCodeWrite, RoutineMapPalette, 1, MsgGlobalMemory};

constexpr LONG DataOffset = ImgHeader::ByteCount; // 18: always a nine-word header

// A resolution of 0 says nothing about the pixel size; the GEM screen pixel
// (372 micrometres) keeps the file readable, where 0 would be refused.
constexpr uint16_t PixelSizeForUnknownResolution = 372;

// Longest host line whose work buffers (2 x L + 16 bytes) can be sized in 32
// bits.
constexpr uint64_t MaxHostLineLength = (UINT32_MAX - 16) / 2;

struct TypeWords {
  uint16_t planes;
  uint16_t patternLength;
  uint16_t colourModel;
};

bool KnownDataType(int32_t dataType, TypeWords* words) {
  switch (dataType) {
  case DataTypeRgb24:
  case DataTypeHiColor: *words = {1, 3, ImgHeader::ColourModelComponents}; return true;
  case DataType8Bit:
  case DataType8BitAlt: *words = {8, 1, ImgHeader::ColourModelOneValue}; return true;
  case DataTypeIndexed16: *words = {4, 1, ImgHeader::ColourModelOneValue}; return true;
  case DataTypeBlackWhite: *words = {1, 1, ImgHeader::ColourModelOneValue}; return true;
  default: return false;
  }
}

uint16_t HeaderPixelSize(int32_t resolution) {
  if (resolution == 0) return PixelSizeForUnknownResolution;
  return static_cast<uint16_t>(PixelSizeFromResolution(resolution));
}

bool ImgWriteHeaderWord(HFILE file, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  if (_lwrite(file, reinterpret_cast<LPCCH>(bytes), 2) != 2) {
    ReportSite(SiteHeaderWord);
    return false;
  }
  return true;
}

bool ImgWriteHeader(HFILE file, const uint16_t* words) {
  for (uint32_t i = 0; i < ImgHeader::WordCount; ++i) {
    if (!ImgWriteHeaderWord(file, words[i])) {
      ReportSite(SiteHeader);
      return false;
    }
  }
  return true;
}

uint32_t ColourDistance(const PALETTEENTRY& entry, const StandardPaletteEntry& standard) {
  auto diff = [](uint8_t a, uint8_t b) { return a > b ? uint32_t(a - b) : uint32_t(b - a); };
  return diff(entry.peRed, standard.r) + diff(entry.peGreen, standard.g) +
         diff(entry.peBlue, standard.b);
}

// The block that receives the host palette's entries: 80 bytes, room for
// the 16 PALETTEENTRY records that are read and 16 bytes more.
constexpr SIZE_T PaletteBlockBytes = 80;
static_assert(PaletteBlockBytes >= PaletteRemapSize * sizeof(PALETTEENTRY));

// Sets PaletteRemapActive, and PaletteRemap when the host's palette differs
// from StandardPalette. Entries the palette lacks stay black.
void ImgMapPalette(HPALETTE palette) {
  PaletteRemapActive = 0;
  LockedBlock block = BlockAllocLocked(GHND, PaletteBlockBytes, &SitePaletteBlock);
  if (!block.data) return;
  auto* entries = static_cast<PALETTEENTRY*>(block.data);
  if (palette != 0) {
    GetPaletteEntries(palette, 0, PaletteRemapSize, entries);
    bool standard = true;
    for (uint32_t i = 0; i < PaletteRemapSize; ++i) {
      if (ColourDistance(entries[i], StandardPalette[i]) != 0) standard = false;
    }
    if (!standard) {
      for (uint32_t i = 0; i < PaletteRemapSize; ++i) {
        uint32_t best = 0;
        uint32_t bestDistance = ColourDistance(entries[i], StandardPalette[0]);
        for (uint32_t k = 1; k < StandardPaletteSize; ++k) {
          // Only a strictly nearer entry wins: ties go to the lowest index.
          uint32_t distance = ColourDistance(entries[i], StandardPalette[k]);
          if (distance < bestDistance) {
            best = k;
            bestDistance = distance;
          }
        }
        PaletteRemap[i] = static_cast<uint8_t>(best);
      }
      PaletteRemapActive = 1;
    }
  }
  BlockRelease(&block);
}

// What a write leaves for completing the host's record.
struct WrittenLayout {
  uint16_t words[ImgHeader::WordCount];
  uint32_t planeLineBytes;
};

// Writes the header and the scan lines of the image a locked record
// describes. The result is ImgWriteLines' (1, 0 or -1), or 0 after a
// report, or 0 without one for a width of 0.
int32_t ImgWriteImage(HFILE file, const FileData& record, intptr_t context, WriteLineProc lineProc,
                      WrittenLayout* layout) {
  const int32_t dataType = record.dataType;
  TypeWords typeWords{};
  if (!KnownDataType(dataType, &typeWords)) {
    ReportSite(SiteUnknownDataType);
    return 0;
  }

  const uint16_t width = static_cast<uint16_t>(record.width);
  const uint32_t groups = (width + 7u) / 8u;
  const uint32_t planeLineBytes =
      dataType == DataTypeRgb24 || dataType == DataTypeHiColor ? 3u * width : groups;
  // The host's line length; each path reads up to ImgHostLineBytesNeeded of
  // it, so a bitsPerPixel too small for the data type is refused here rather
  // than read past.
  const int64_t hostLineLength = int64_t{record.bitsPerPixel} * groups;
  if (hostLineLength < int64_t{ImgHostLineBytesNeeded(dataType, width)} ||
      hostLineLength > int64_t{MaxHostLineLength}) {
    ReportSite(SiteHostLineTooShort);
    return 0;
  }

  uint16_t* words = layout->words;
  words[ImgHeader::WordVersion] = ImgHeader::Version;
  words[ImgHeader::WordHeaderWords] = ImgHeader::HeaderWordsLong;
  words[ImgHeader::WordPlanes] = typeWords.planes;
  words[ImgHeader::WordPatternLength] = typeWords.patternLength;
  words[ImgHeader::WordPixelWidth] = HeaderPixelSize(record.xResolution);
  words[ImgHeader::WordPixelHeight] = HeaderPixelSize(record.yResolution);
  words[ImgHeader::WordWidth] = width;
  words[ImgHeader::WordHeight] = static_cast<uint16_t>(record.height);
  words[ImgHeader::WordColourModel] = typeWords.colourModel;
  layout->planeLineBytes = planeLineBytes;

  if (!ImgWriteHeader(file, words)) return 0;
  // A width of 0: the header stays, the write fails without a message.
  if (planeLineBytes == 0) return 0;

  ImgMapPalette(FieldToHandle<HPALETTE>(record.palette));
  _llseek(file, DataOffset, FILE_BEGIN);
  return ImgWriteLines(file, dataType, words, context, lineProc, planeLineBytes,
                       static_cast<uint32_t>(hostLineLength));
}

// Grows the host's record to 753 bytes and fills its IMG fields from the
// write just made. 1, or 0 after a report.
int32_t ImgCompleteRecord(HGLOBAL fileData, int32_t dataType, const WrittenLayout& layout) {
  // Grown moveable and not zero-filled: the host keeps its handle, and the
  // private bytes are all set below except the last, which is not written.
  HGLOBAL grown = GlobalReAlloc(fileData, FileDataSize, GMEM_MOVEABLE);
  if (!grown) {
    ReportSite(SiteGrowRecord);
    return 0;
  }
  auto* record = static_cast<FileData*>(GlobalLock(grown));
  if (!record) {
    ReportSite(SiteLockGrownRecord);
    return 0;
  }
  const uint16_t* words = layout.words;
  record->readable = 1;
  record->hostLong580 = 2;
  record->hostLong616 = 0;
  record->hostLong648 = 0;
  record->hostLong652 = 0;
  record->privateSize = FileDataPrivateSize;
  record->imgPlanes = words[ImgHeader::WordPlanes];
  record->imgPatternLength = words[ImgHeader::WordPatternLength];
  record->imgPixelWidth = words[ImgHeader::WordPixelWidth];
  record->imgPixelHeight = words[ImgHeader::WordPixelHeight];
  record->imgDataType = static_cast<uint16_t>(dataType);
  record->imgPlaneLineBytes = static_cast<uint16_t>(layout.planeLineBytes);
  record->imgWritten = 1;
  record->imgDataOffset = static_cast<int16_t>(DataOffset);
  GlobalUnlock(grown);
  return 1;
}

} // namespace

extern "C" int32_t WINAPI vxImgFileWrite(HFILE file, HGLOBAL fileData, intptr_t context,
                                         WriteLineProc lineProc) {
  auto* record = static_cast<FileData*>(GlobalLock(fileData));
  if (!record) {
    ReportSite(SiteLockRecord);
    return 0;
  }
  const int32_t dataType = record->dataType;
  WrittenLayout layout{};
  const int32_t result = ImgWriteImage(file, *record, context, lineProc, &layout);
  // Every path of the write ends here; the record is completed only after
  // success, through the handle its growth gives.
  GlobalUnlock(fileData);
  if (result != 1) return result;
  return ImgCompleteRecord(fileData, dataType, layout);
}
