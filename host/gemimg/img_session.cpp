// Probe, read and write through the plug-in's entry points.
#include "gemimg/img_session.h"

#include "gemimg/os.h"
#include "gemimg/report_log.h"
#include "plugin/file_data.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

namespace {

// Runs the plug-in's probe, read and write calls on a file descriptor and turns their result codes
// and reports into outcomes or exceptions. PluginImgReader probes in its constructor, keeps the
// plug-in's record and hands it back for its single Read; WriteImg builds a record of its own for
// one write. During a read or write the plug-in calls ReadLine or WriteLine, which find their
// state through a context pointer passed as an integer. Exceptions from the caller's functions are
// parked in that context and rethrown once the plug-in has returned. Reports are drained before
// each plug-in call, so those taken afterwards belong to that call.
HGLOBAL RecordHandle(intptr_t value) {
  return FieldToHandle<HGLOBAL>(static_cast<uint32_t>(value));
}

// Lives on Read's stack for one fileRead call; onLine points at the caller's function, so neither
// may be used after Read returns.
struct ReadContext {
  const std::function<void(uint32_t, const uint8_t*)>* onLine;
  uint32_t lines = 0;
  bool cancelled = false;
  std::exception_ptr error;
};

// Returns 1 after a delivered line, 0 when onLine threw and -1 when the user interrupted.
// Cancellation is checked first, so no further line is handed over after an interrupt.
int32_t VX_STDCALL ReadLine(intptr_t context, int32_t, int32_t lineNumber, int32_t, int32_t,
                            LinePointer* cell, int32_t, int32_t, int32_t) {
  auto* read = reinterpret_cast<ReadContext*>(context);
  if (CancelRequested()) {
    read->cancelled = true;
    return -1;
  }
  try {
    (*read->onLine)(static_cast<uint32_t>(lineNumber), static_cast<const uint8_t*>(*cell));
  } catch (...) {
    // The exception must not unwind through the plug-in's frames, so it waits here until Read can
    // rethrow it.
    read->error = std::current_exception();
    return 0;
  }
  // Counted only once onLine has returned, so a line whose handling threw is not included and Read
  // can compare the count with the height.
  ++read->lines;
  return 1;
}

struct WriteContext {
  const std::function<void(uint32_t, uint8_t*)>* fill;
  uint32_t height = 0;
  std::vector<uint8_t> line;
  // WriteLine returns the address of this pointer, not of the pixels, so it has to outlive the
  // callback and cannot be a local there.
  LinePointer cell = nullptr;
  bool cancelled = false;
  std::exception_ptr error;
};

// Answers with the address of the cell holding the line, 0 when fill threw, or -1 when
// interrupted. One buffer serves every line, so each call overwrites the line before it.
intptr_t VX_STDCALL WriteLine(intptr_t context, int32_t, int32_t lineIndex, int32_t, int32_t,
                              int32_t, int32_t, int32_t) {
  auto* write = reinterpret_cast<WriteContext*>(context);
  if (CancelRequested()) {
    write->cancelled = true;
    return -1;
  }
  // Clears what the previous line left behind: fill is promised a zeroed buffer, and an index
  // outside the image yields a line of zeros.
  std::fill(write->line.begin(), write->line.end(), 0);
  // The sign test comes first because a negative index cast to unsigned would become a huge
  // number.
  if (lineIndex >= 0 && static_cast<uint32_t>(lineIndex) < write->height) {
    try {
      (*write->fill)(static_cast<uint32_t>(lineIndex), write->line.data());
    } catch (...) {
      write->error = std::current_exception();
      return 0;
    }
  }
  write->cell = write->line.data();
  return reinterpret_cast<intptr_t>(&write->cell);
}

} // namespace

const char* DataTypeWords(int32_t dataType) {
  switch (dataType) {
  case DataTypeBlackWhite: return "black and white";
  case DataTypeIndexed16: return "16 colours";
  case DataType8Bit:
  case DataType8BitAlt: return "8-bit";
  case DataTypeRgb24: return "true colour";
  case DataTypeHiColor: return "high colour";
  }
  return "unknown";
}

PluginImgReader::PluginImgReader(const Plugin& plugin, int fd, const std::string& path,
                                 int64_t fileSize)
    : plugin_(plugin), fd_(fd) {
  facts_.fileSize = fileSize;
  // The plug-in works on this same descriptor, so the probe would otherwise begin wherever the
  // caller had left the position.
  os::SeekTo(fd_, 0);
  Probe(path);
}

void PluginImgReader::Probe(const std::string& path) {
  TakeReports();
  intptr_t result = plugin_.getFileData(os::PluginHandle(fd_), 0, 0, 0);
  std::vector<MiscReport> reports = TakeReports();
  // Both 0 and -1 are failures rather than handles, and they are sorted out before the value is
  // taken as a record.
  if (result == 0 || result == -1) {
    throw InputError(ReportReason(reports, result == -1 ? "the plug-in ran out of memory"
                                                        : "not a GEM IMG file the plug-in reads"));
  }
  record_ = RecordHandle(result);
  auto* data = static_cast<FileData*>(GlobalLock(record_));
  if (!data) {
    // The constructor is about to throw, so the destructor will not run and the record has to be
    // freed here.
    GlobalFree(record_);
    record_ = {};
    throw InputError("cannot lock the file record");
  }
  // The host's own fields, as a host fills them for the properties box.
  std::snprintf(data->filePath, sizeof data->filePath, "%s", path.c_str());
  // Clamped to the record's 32-bit field: a file of 3,000,000,000 bytes is entered as
  // 2,147,483,647, while facts_ keeps the full size.
  data->fileSize =
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(facts_.fileSize, 0), INT32_MAX));
  facts_.width = static_cast<uint32_t>(data->width);
  facts_.height = static_cast<uint32_t>(data->height);
  facts_.planes = data->imgPlanes;
  facts_.dataType = data->dataType;
  facts_.bitsPerPixel = data->bitsPerPixel;
  facts_.xResolution = data->xResolution;
  facts_.yResolution = data->yResolution;
  facts_.pixelWidth = data->imgPixelWidth;
  facts_.pixelHeight = data->imgPixelHeight;
  // The offset is in bytes and a header word is two of them, so an offset of 16 gives 8 words.
  facts_.headerWords = static_cast<uint32_t>(data->imgDataOffset) / 2;
  facts_.patternLength = data->imgPatternLength;
  facts_.planeLineBytes = data->imgPlaneLineBytes;
  // The handle is copied out while the record is locked, since data must not be used after the
  // unlock.
  HPALETTE palette = FieldToHandle<HPALETTE>(data->palette);
  GlobalUnlock(record_);
  if (palette) {
    PALETTEENTRY entries[16] = {};
    UINT n = GetPaletteEntries(palette, 0, 16, entries);
    for (UINT i = 0; i < n && i < 16; ++i) {
      palette_.push_back({entries[i].peRed, entries[i].peGreen, entries[i].peBlue});
    }
  }
}

PluginImgReader::~PluginImgReader() {
  // The palette goes first because its handle is stored inside the record and would be lost with
  // it.
  if (record_) {
    auto* data = static_cast<FileData*>(GlobalLock(record_));
    if (data) {
      if (data->palette) DeleteObject(FieldToHandle<HPALETTE>(data->palette));
      GlobalUnlock(record_);
    }
    GlobalFree(record_);
  }
}

RasterInfo PluginImgReader::Raster() const {
  RasterInfo info;
  info.width = facts_.width;
  info.height = facts_.height;
  if (facts_.dataType == DataTypeIndexed16) {
    info.kind = PixelKind::Index8;
    info.palette = palette_;
    // Fills a short or missing palette up to 16 entries, so each 4-bit index has a colour.
    info.palette.resize(16);
  } else {
    info.kind = PixelKind::Bits1;
  }
  // Both resolutions must be known, or neither is passed on. The unit is pixels per 10,000 inches:
  // 3,000,000 becomes 300 dpi.
  if (facts_.xResolution > 0 && facts_.yResolution > 0) {
    info.dpiX = facts_.xResolution / 10000.0;
    info.dpiY = facts_.yResolution / 10000.0;
  }
  return info;
}

ReadOutcome PluginImgReader::Read(const std::function<void(uint32_t, const uint8_t*)>& onLine) {
  ReadOutcome outcome;
  if (read_) throw InputError("the file was read already");
  // Set before the plug-in is called, so a failed, interrupted or throwing read uses up the object
  // too.
  read_ = true;
  ReadContext context;
  context.onLine = &onLine;
  TakeReports();
  int32_t result = plugin_.fileRead(os::PluginHandle(fd_), 0, record_,
                                    reinterpret_cast<intptr_t>(&context), ReadLine, 0);
  std::vector<MiscReport> reports = TakeReports();
  // Comes before the outcome is filled in: a caller's exception takes precedence over whatever the
  // plug-in reported.
  if (context.error) std::rethrow_exception(context.error);
  outcome.lines = context.lines;
  outcome.cancelled = context.cancelled;
  // A result of 0 with no report and no line is an image without lines.
  outcome.complete = result > 0 ? context.lines == facts_.height
                                : (facts_.height == 0 && reports.empty() && !context.cancelled);
  if (!outcome.complete) {
    // An interrupt is named first, because the plug-in's result after a cancelled callback would
    // otherwise pass for a failure of the file.
    outcome.reason = context.cancelled ? "interrupted"
                     : result > 0      ? "the plug-in handed over too few lines"
                                  : ReportReason(reports, "the plug-in stopped without a message",
                                                 os::StatusOf(fd_).size);
  }
  return outcome;
}

size_t HostLineLength(const ImgTarget& target) {
  // Each plane's line is rounded up to whole bytes: 10 pixels at 4 bits give 4 x ((10 + 7) / 8) =
  // 8 bytes.
  return static_cast<size_t>(target.bitsPerPixel) * ((static_cast<size_t>(target.width) + 7) / 8);
}

WriteOutcome WriteImg(const Plugin& plugin, int fd, const ImgTarget& target,
                      const std::function<void(uint32_t, uint8_t*)>& fill) {
  WriteOutcome outcome;
  // GHND asks for zeroed memory, so the fields not set below reach the plug-in as 0.
  HGLOBAL record = GlobalAlloc(GHND, FileDataPublicSize);
  if (!record) throw OutputError("out of memory");
  HPALETTE palette{};
  if (!target.palette.empty()) {
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + 16 * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = 16;
    for (size_t i = 0; i < 16; ++i) {
      // The logical palette has 16 entries whatever the target supplies: missing colours take a
      // default Rgb and extra ones are dropped.
      Rgb c = i < target.palette.size() ? target.palette[i] : Rgb{};
      logical->palPalEntry[i] = {c.r, c.g, c.b, 0};
    }
    palette = CreatePalette(logical);
    if (!palette) {
      GlobalFree(record);
      throw OutputError("cannot create the colour palette");
    }
  }
  auto* data = static_cast<FileData*>(GlobalLock(record));
  if (!data) {
    if (palette) DeleteObject(palette);
    GlobalFree(record);
    throw OutputError("out of memory");
  }
  data->bitsPerPixel = target.bitsPerPixel;
  data->width = static_cast<int32_t>(target.width);
  data->height = static_cast<int32_t>(target.height);
  data->xResolution = target.xResolution;
  data->yResolution = target.yResolution;
  data->dataType = target.dataType;
  data->palette = HandleToField(palette);
  GlobalUnlock(record);

  WriteContext context;
  context.fill = &fill;
  context.height = target.height;
  context.line.assign(HostLineLength(target), 0);
  TakeReports();
  // Brackets fileWrite: the matching EndCollectingWrites tells whether the collected bytes went
  // out, which can fail even after the plug-in has returned success.
  os::BeginCollectingWrites(fd);
  int32_t result = plugin.fileWrite(os::PluginHandle(fd), record,
                                    reinterpret_cast<intptr_t>(&context), WriteLine);
  const bool collectedOut = os::EndCollectingWrites();
  // Fetched before the clean-up calls below, which could disturb the system's last error.
  const std::string collectedError = collectedOut ? os::PluginWriteError() : os::LastError();
  std::vector<MiscReport> reports = TakeReports();
  if (palette) DeleteObject(palette);
  GlobalFree(record);
  // Rethrown only after the palette and the record are released, so a throwing fill leaks neither.
  if (context.error) std::rethrow_exception(context.error);
  outcome.ok = result == 1;
  outcome.cancelled = result == -1 || context.cancelled;
  if (!outcome.ok) {
    outcome.reason = outcome.cancelled
                         ? "interrupted"
                         : ReportReason(reports, "the plug-in could not write the file");
    // The plug-in's report says that a write failed, not why: the system's
    // words for the cause follow it (a full disk, a quota, a lost device).
    if (!outcome.cancelled && !collectedError.empty() && ReportsWriteFailure(reports)) {
      outcome.reason += " (" + collectedError + ")";
    }
  } else if (!collectedOut) {
    // The plug-in's last bytes went out after it had returned.
    outcome.ok = false;
    outcome.reason = "cannot write the file: " + collectedError;
  }
  return outcome;
}
