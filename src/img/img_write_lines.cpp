// The writer's line loop: each host line is requested once, one line ahead
// of the line being written, and compared whole (L bytes) with the pending
// line before any conversion, so a repeated line costs one comparison. Up to
// 255 equal lines fold into one vertical replication record.
#include "img/img_write_lines.h"

#include "img/img_encode.h"
#include "img/img_header.h"
#include "imgcodec/img_records.h"
#include "platform/vx32misc.h"
#include "plugin/file_data.h"
#include "plugin/global_block.h"
#include "plugin/report_error.h"

#include <cstring>

uint8_t PaletteRemap[PaletteRemapSize];
uint8_t PaletteRemapActive;

namespace {

constexpr int32_t RoutineWriteLines = 4;
constexpr ErrorSite SitePlaneBuffer{ModuleCodeWrite, RoutineWriteLines, 1, MsgGlobalMemory};
constexpr ErrorSite SitePendingLine{ModuleCodeWrite, RoutineWriteLines, 2, MsgGlobalMemory};
constexpr ErrorSite SiteOutputBuffer{ModuleCodeWrite, RoutineWriteLines, 3, MsgGlobalMemory};
constexpr ErrorSite SiteReplicationWrite{ModuleCodeWrite, RoutineWriteLines, 4, MsgWriteError};
constexpr ErrorSite SiteIndexLineWrite{ModuleCodeWrite, RoutineWriteLines, 5, MsgWriteError};
constexpr ErrorSite SiteComponentWrite{ModuleCodeWrite, RoutineWriteLines, 6, MsgWriteError};
constexpr ErrorSite SiteMonoLineWrite{ModuleCodeWrite, RoutineWriteLines, 7, MsgWriteError};
constexpr ErrorSite SitePlaneLineWrite{ModuleCodeWrite, RoutineWriteLines, 8, MsgWriteError};
constexpr ErrorSite SiteUnknownPath{ModuleCodeWrite, RoutineWriteLines, 9, MsgUnknownDataType};

// Lines found equal to the pending one: with the pending line itself they
// fill one replication record.
constexpr uint32_t MaxReplicationCounter = imgrec::MaxReplication - 1;

// The three work buffers, in the order they are allocated.
struct WorkBuffers {
  LockedBlock plane;
  LockedBlock pending;
  LockedBlock output;
};

// 0 (failure) and -1 (cancel) are the host's; anything else is the address
// of a cell holding the line's address.
intptr_t RequestLine(WriteLineProc lineProc, intptr_t context, uint32_t line, uint32_t height,
                     uint32_t width, const uint8_t** lineOut) {
  intptr_t result = lineProc(context, 0, static_cast<int32_t>(line), static_cast<int32_t>(width), 1,
                             LineFlags(line, height), -1, 7);
  if (result != 0 && result != -1) {
    *lineOut = static_cast<const uint8_t*>(*reinterpret_cast<LinePointer*>(result));
  }
  return result;
}

bool WriteBytes(HFILE file, const uint8_t* bytes, uint32_t count) {
  return _lwrite(file, reinterpret_cast<LPCCH>(bytes), count) == count;
}

// Encodes count bytes of line into output and writes them with one _lwrite.
bool WriteByteLine(HFILE file, const uint8_t* line, uint32_t count, uint8_t* output,
                   const ErrorSite& site) {
  uint32_t encoded = ImgEncodeLine(output, line, count);
  if (!WriteBytes(file, output, encoded)) {
    ReportSite(site);
    return false;
  }
  return true;
}

struct LineJob {
  HFILE file;
  int32_t dataType;
  uint32_t planes;
  uint32_t colourModel;
  uint32_t width;
  uint32_t planeLineBytes; // P
  uint32_t hostLineLength; // L
  uint8_t* planeBuffer;
  uint8_t* output;
};

bool WriteIndexLine(const LineJob& job, const uint8_t* pending) {
  return WriteByteLine(job.file, pending, job.width, job.output, SiteIndexLineWrite);
}

bool WriteTrueColourLine(const LineJob& job, const uint8_t* pending) {
  for (uint32_t component = 0; component < 3; ++component) {
    if (job.dataType == DataTypeRgb24) {
      for (uint32_t j = 0; j < job.width; ++j) job.planeBuffer[j] = pending[3 * j + component];
    } else {
      uint8_t triple[3];
      for (uint32_t j = 0; j < job.width; ++j) {
        MiscHiColorToRgb(triple, pending + 2 * j, 1);
        job.planeBuffer[j] = triple[component];
      }
    }
    if (!WriteByteLine(job.file, job.planeBuffer, job.width, job.output, SiteComponentWrite)) {
      return false;
    }
  }
  return true;
}

bool WriteMonoLine(const LineJob& job, const uint8_t* pending) {
  MiscMonoLineCopy(job.planeBuffer, pending, job.planeLineBytes);
  return WriteByteLine(job.file, job.planeBuffer, job.planeLineBytes, job.output,
                       SiteMonoLineWrite);
}

// Bit 0 of byte i of the word becomes bit 7 - i of the result (byte 0,
// the leftmost pixel, the most significant bit). The multiplier moves bit
// 8i to bit 63 - i; no two of its partial products meet, so nothing carries.
uint8_t ImgGatherPlaneBits(uint64_t word) {
  return static_cast<uint8_t>(((word & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

bool WritePlaneLines(const LineJob& job, const uint8_t* pending) {
  const uint8_t* indices = pending;
  if (PaletteRemapActive == 1) {
    // Indices above 15 lie outside the table: like the unmapped split,
    // which sees only bits 0-3, they are taken by their low four bits.
    for (uint32_t i = 0; i < job.hostLineLength; ++i) {
      job.output[i] = PaletteRemap[pending[i] & (PaletteRemapSize - 1)];
    }
    indices = job.output;
  }
  const uint32_t groups = (job.width + 7) / 8;
  for (uint32_t m = 0; m < groups; ++m) {
    // The eight indices of the group as one word, pixel 8m in the low byte
    // and pixels past the width as 0; L covers the whole group.
    uint64_t group = 0;
    if (8 * m + 8 <= job.width) {
      std::memcpy(&group, indices + 8 * m, sizeof group); // both builds are little-endian
    } else {
      for (uint32_t bit = 0; 8 * m + bit < job.width; ++bit) {
        group |= static_cast<uint64_t>(indices[8 * m + bit]) << (8 * bit);
      }
    }
    for (uint32_t k = 0; k < 4; ++k) {
      job.planeBuffer[k * groups + m] = ImgGatherPlaneBits(group >> k);
    }
  }
  for (uint32_t k = 0; k < 4; ++k) {
    if (!WriteByteLine(job.file, job.planeBuffer + k * job.planeLineBytes, job.planeLineBytes,
                       job.output, SitePlaneLineWrite)) {
      return false;
    }
  }
  return true;
}

// The path is chosen on the header's planes and colour model.
bool WritePendingLine(const LineJob& job, const uint8_t* pending) {
  if (job.planes == 8 && job.colourModel == 1) return WriteIndexLine(job, pending);
  if (job.planes == 1 && job.colourModel == 3) return WriteTrueColourLine(job, pending);
  if (job.planes == 1 && job.colourModel <= 1) return WriteMonoLine(job, pending);
  if (job.planes == 4 && job.colourModel == 1) return WritePlaneLines(job, pending);
  ReportSite(SiteUnknownPath);
  return false;
}

// Requests, compares and writes every line of the image. The buffers it
// obtains are left in `buffers` for the caller to release. 1, 0 on failure
// (reported, except when LineProc returned 0) or -1 when the host cancelled.
int32_t ImgWriteScanLines(HFILE file, int32_t dataType, const uint16_t* headerWords,
                          intptr_t context, WriteLineProc lineProc, uint32_t planeLineBytes,
                          uint32_t hostLineLength, WorkBuffers* buffers) {
  const uint32_t bufferBytes = 2 * hostLineLength + 16;
  buffers->plane = BlockAllocLocked(GHND, bufferBytes, &SitePlaneBuffer);
  if (!buffers->plane.data) return 0;
  buffers->pending = BlockAllocLocked(GHND, bufferBytes, &SitePendingLine);
  if (!buffers->pending.data) return 0;
  buffers->output = BlockAllocLocked(GHND, bufferBytes, &SiteOutputBuffer);
  if (!buffers->output.data) return 0;

  const uint32_t width = headerWords[ImgHeader::WordWidth];
  const uint32_t height = headerWords[ImgHeader::WordHeight];
  const LineJob job{file,
                    dataType,
                    headerWords[ImgHeader::WordPlanes],
                    headerWords[ImgHeader::WordColourModel],
                    width,
                    planeLineBytes,
                    hostLineLength,
                    static_cast<uint8_t*>(buffers->plane.data),
                    static_cast<uint8_t*>(buffers->output.data)};
  auto* pending = static_cast<uint8_t*>(buffers->pending.data);

  const uint8_t* line = nullptr;
  intptr_t got = RequestLine(lineProc, context, 0, height, width, &line);
  if (got == 0 || got == -1) return static_cast<int32_t>(got);
  MiscMemCopy(pending, line, hostLineLength);
  uint32_t counter = 0;
  for (uint32_t j = 1; height != 0 && j <= height; ++j) {
    if (j < height) {
      got = RequestLine(lineProc, context, j, height, width, &line);
      if (got == 0 || got == -1) return static_cast<int32_t>(got);
      if (MiscMemCompare(line, pending, hostLineLength) == 0 && counter < MaxReplicationCounter) {
        ++counter;
        continue;
      }
    }
    if (counter > 0) {
      uint8_t record[imgrec::ReplicationRecordBytes];
      const uint32_t recordBytes =
          imgrec::PutReplication(record, static_cast<uint8_t>(counter + 1));
      if (!WriteBytes(file, record, recordBytes)) {
        ReportSite(SiteReplicationWrite);
        return 0;
      }
      counter = 0;
    }
    if (!WritePendingLine(job, pending)) return 0;
    if (j < height) MiscMemCopy(pending, line, hostLineLength);
  }
  return 1;
}

} // namespace

uint32_t ImgHostLineBytesNeeded(int32_t dataType, uint32_t width) {
  switch (dataType) {
  case DataType8Bit:
  case DataType8BitAlt:
  case DataTypeIndexed16: return width;
  case DataTypeRgb24: return 3 * width;
  case DataTypeHiColor: return 2 * width;
  case DataTypeBlackWhite: return (width + 7) / 8;
  default: return 0;
  }
}

int32_t VX_STDCALL ImgWriteLines(HFILE file, int32_t dataType, const uint16_t* headerWords,
                                 intptr_t context, WriteLineProc lineProc, uint32_t planeLineBytes,
                                 uint32_t hostLineLength) {
  WorkBuffers buffers{};
  const int32_t result = ImgWriteScanLines(file, dataType, headerWords, context, lineProc,
                                           planeLineBytes, hostLineLength, &buffers);
  BlockRelease(&buffers.plane);
  BlockRelease(&buffers.pending);
  BlockRelease(&buffers.output);
  return result;
}
