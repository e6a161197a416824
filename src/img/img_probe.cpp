// vxImgGetFileData: reads and checks the IMG header and builds the FileData
// record that describes the image, with a logical palette for 4-plane files.
#include "img/img_header.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"
#include "plugin/global_block.h"
#include "plugin/report_error.h"

#include <cstddef>

namespace {

constexpr int32_t RoutineProbe = 1;
constexpr int32_t RoutineReadHeaderWord = 5;

constexpr ErrorSite SiteHeaderWordShort{ModuleCodeProbe, RoutineReadHeaderWord, 1,
                                        MsgUnknownFormat};

// Reads one big-endian header word with its own 2-byte read. On a short or
// failed read reports and returns 0; the word is then undefined.
int32_t ImgReadHeaderWord(HFILE file, uint16_t* word) {
  uint8_t bytes[2] = {0, 0};
  if (_lread(file, bytes, sizeof bytes) != sizeof bytes) {
    ReportSite(SiteHeaderWordShort);
    return 0;
  }
  *word = ImgHeader::WordFromBytes(bytes[0], bytes[1]);
  return 1;
}

constexpr ErrorSite SiteProbeShortHeader{ModuleCodeProbe, RoutineProbe, 1, MsgUnknownFormat};
constexpr ErrorSite SiteProbeColourModel{ModuleCodeProbe, RoutineProbe, 2, MsgUnknownFormat};
constexpr ErrorSite SiteProbeHeaderValues{ModuleCodeProbe, RoutineProbe, 3, MsgUnknownFormat};
constexpr ErrorSite SiteProbeAlloc{ModuleCodeProbe, RoutineProbe, 4, MsgGlobalMemory};
constexpr ErrorSite SiteProbePlanes{ModuleCodeProbe, RoutineProbe, 5, MsgUnknownFormat};
constexpr ErrorSite SiteProbePalette{ModuleCodeProbe, RoutineProbe, 6, MsgCreatePalette};

constexpr intptr_t ProbeNotImg = 0;
constexpr intptr_t ProbeNoMemory = -1;

// The block is sized as the record plus 16 entries: one entry more than needed.
constexpr UINT LogPaletteBytes = sizeof(LOGPALETTE) + StandardPaletteSize * sizeof(PALETTEENTRY);
static_assert(LogPaletteBytes == 72);
constexpr WORD LogPaletteVersion = 0x300;

void ImgSetHostFields(FileData* data) {
  data->privateSize = FileDataPrivateSize;
  data->hostLong616 = 0;
  data->hostLong648 = 0;
  data->hostLong652 = 0;
  data->readable = 1;
  data->hostWord682 = 0;
  data->hostLong580 = 2;
  data->hostWord560 = 1;
  data->hostWord562 = 1;
  data->hostLong656 = 0;
  data->hostLong660 = 0;
  data->hostLong692 = -1;
  data->hostLong696 = 0;
  data->hostLong704 = 0;
  data->hostLong708 = 0;
  data->hostText264[0] = '\0';
  data->hostText268[0] = '\0';
  data->hostText309[0] = '\0';
}

// A logical palette of the 16 StandardPalette colours, or 0. The LOGPALETTE
// block is freed before returning either way.
HPALETTE ImgMakeStandardPalette() {
  // The caller reports a block not had as a palette not made.
  LockedBlock block = BlockAllocLocked(GHND, LogPaletteBytes, nullptr);
  if (!block.data) return 0;
  auto* logPalette = static_cast<LOGPALETTE*>(block.data);
  logPalette->palVersion = LogPaletteVersion;
  logPalette->palNumEntries = StandardPaletteSize;
  // The entries run past the one the declaration shows: the block holds 16.
  auto* entries = reinterpret_cast<PALETTEENTRY*>(reinterpret_cast<uint8_t*>(logPalette) +
                                                  offsetof(LOGPALETTE, palPalEntry));
  for (uint32_t i = 0; i < StandardPaletteSize; ++i) {
    entries[i].peRed = StandardPalette[i].r;
    entries[i].peGreen = StandardPalette[i].g;
    entries[i].peBlue = StandardPalette[i].b;
    entries[i].peFlags = 0;
  }
  HPALETTE palette = CreatePalette(logPalette);
  BlockRelease(&block);
  return palette;
}

} // namespace

extern "C" intptr_t WINAPI vxImgGetFileData(HFILE file, int32_t, int32_t, int32_t) {
  // All nine words are read, also for an 8-word header: the ninth is then the
  // first two data bytes and is not looked at.
  uint16_t words[ImgHeader::WordCount] = {};
  for (uint32_t i = 0; i < ImgHeader::WordCount; ++i) {
    if (!ImgReadHeaderWord(file, &words[i])) {
      ReportSite(SiteProbeShortHeader);
      return ProbeNotImg;
    }
  }
  const uint16_t headerWords = words[ImgHeader::WordHeaderWords];
  if (headerWords == ImgHeader::HeaderWordsLong &&
      words[ImgHeader::WordColourModel] > ImgHeader::ColourModelMax) {
    ReportSite(SiteProbeColourModel);
    return ProbeNotImg;
  }
  if (words[ImgHeader::WordVersion] != ImgHeader::Version ||
      (headerWords != ImgHeader::HeaderWordsShort && headerWords != ImgHeader::HeaderWordsLong) ||
      words[ImgHeader::WordPixelHeight] == 0 || words[ImgHeader::WordPixelWidth] == 0) {
    ReportSite(SiteProbeHeaderValues);
    return ProbeNotImg;
  }

  LockedBlock block = BlockAllocLocked(GHND, FileDataSize, &SiteProbeAlloc);
  if (!block.data) return ProbeNoMemory;
  const HGLOBAL handle = block.handle;
  auto* data = static_cast<FileData*>(block.data);
  ImgSetHostFields(data);

  const uint16_t width = words[ImgHeader::WordWidth];
  data->width = width;
  data->height = words[ImgHeader::WordHeight];
  data->xResolution = ResolutionFromPixelSize(words[ImgHeader::WordPixelWidth]);
  data->yResolution = ResolutionFromPixelSize(words[ImgHeader::WordPixelHeight]);
  data->imgPlanes = words[ImgHeader::WordPlanes];
  data->imgPatternLength = words[ImgHeader::WordPatternLength];
  data->imgPixelWidth = words[ImgHeader::WordPixelWidth];
  data->imgPixelHeight = words[ImgHeader::WordPixelHeight];
  data->imgDataOffset = ImgHeader::DataOffset(headerWords);

  switch (data->imgPlanes) {
  case 1:
    data->dataType = DataTypeBlackWhite;
    data->bitsPerPixel = 1;
    break;
  case 4:
    data->dataType = DataTypeIndexed16;
    data->bitsPerPixel = 8;
    break;
  default:
    ReportSite(SiteProbePlanes);
    BlockRelease(&block);
    return ProbeNotImg;
  }
  data->imgDataType = static_cast<uint16_t>(data->dataType);
  data->imgPlaneLineBytes = static_cast<uint16_t>((width + 7u) / 8u);

  if (data->dataType == DataTypeIndexed16) {
    HPALETTE palette = ImgMakeStandardPalette();
    if (!palette) {
      ReportSite(SiteProbePalette);
      BlockRelease(&block);
      return ProbeNoMemory;
    }
    data->palette = HandleToField(palette);
  }

  GlobalUnlock(handle);
  return static_cast<intptr_t>(HandleToField(handle));
}
