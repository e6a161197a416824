// Shared ground of the reading tests: IMG files built in code, a LineProc
// that records every call, and one call that probes and reads a file as the
// host does.
#pragma once

#include "plugin/exports.h"
#include "plugin/file_data.h"
#include "plugin/module_state.h"
#include "support/img_bytes.h"
#include "support/plugin_test.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// A plain 8-word header of version 1, pixel size 85 x 85.
inline Bytes ImgFile8(uint16_t planes, uint16_t pattern, uint16_t width, uint16_t height,
                      const Bytes& data = {}) {
  return ImgFile({1, 8, planes, pattern, 85, 85, width, height}, data);
}

struct LineCall {
  intptr_t context;
  int32_t zero, line, width, one;
  LinePointer* cell;
  int32_t flags, minusOne, seven;
  void* buffer; // what the cell held
  Bytes bytes;  // the line's bytes in the host layout
};

// What the collecting LineProc keeps, and how it answers.
struct LineLog {
  uint32_t lineBytes = 0;      // bytes of each line to keep
  int32_t answer = 1;          // result of every call ...
  int32_t stopAfterCalls = -1; // ... except call number stopAfterCalls (0-based)
  int32_t stopAnswer = 0;      //     which gets this
  bool keepEveryLine = true;   // else only the last line's bytes are kept
  std::vector<LineCall> calls;
};

inline int32_t VX_STDCALL CollectLine(intptr_t context, int32_t zero, int32_t line, int32_t width,
                                      int32_t one, LinePointer* cell, int32_t flags,
                                      int32_t minusOne, int32_t seven) {
  auto* log = reinterpret_cast<LineLog*>(context);
  LineCall call{context, zero, line, width, one, cell, flags, minusOne, seven, *cell, {}};
  const auto* bytes = static_cast<const uint8_t*>(*cell);
  if (log->keepEveryLine || (flags & 2)) call.bytes.assign(bytes, bytes + log->lineBytes);
  const bool stop = static_cast<int32_t>(log->calls.size()) == log->stopAfterCalls;
  log->calls.push_back(std::move(call));
  return stop ? log->stopAnswer : log->answer;
}

// Bytes of one host line for a record's data type and width.
inline uint32_t HostLineBytes(int32_t dataType, int32_t width) {
  const uint32_t w = static_cast<uint32_t>(width);
  switch (dataType) {
  case DataTypeBlackWhite: return (w + 7) / 8;
  case DataTypeRgb24: return 3 * (2 * ((w + 1) / 2));
  default: return w;
  }
}

// A copy of a record's fields, taken while it is locked.
inline FileData Snapshot(HGLOBAL record) {
  FileData copy{};
  const auto* data = static_cast<const FileData*>(GlobalLock(record));
  if (data) {
    copy = *data;
    GlobalUnlock(record);
  }
  return copy;
}

// Frees a probe-made record as the host does: its palette, then the block.
inline void DiscardRecord(HGLOBAL record) {
  auto* data = static_cast<FileData*>(GlobalLock(record));
  if (data && data->palette) DeleteObject(FieldToHandle<HPALETTE>(data->palette));
  if (data) GlobalUnlock(record);
  GlobalFree(record);
}

// Probes `path` and, when it yields a record, reads it with a fresh
// descriptor, recording every line.
struct ReadOutcome {
  intptr_t probe = 0;
  int32_t result = 0;
  FileData record{}; // after the read
  uint32_t paletteBefore = 0;
  bool paletteLiveAfter = false; // the record's palette before the read, after it
  std::vector<LineCall> calls;
  std::vector<Report> reports;
};

// Changes made to the probe's record before the read, as a host may.
using RecordEdit = std::function<void(FileData&)>;

// `beforeRead` runs after the probe, just before the read (to arm faults).
inline ReadOutcome ProbeAndRead(const std::string& path, LineLog log = {},
                                const RecordEdit& edit = {},
                                const std::function<void()>& beforeRead = {}) {
  ReadOutcome outcome;
  HFILE probeFile = OpenForRead(path);
  outcome.probe = vxImgGetFileData(probeFile, 0, 0, 0);
  if (outcome.probe > 0) {
    const HGLOBAL record = static_cast<HGLOBAL>(outcome.probe);
    if (edit) {
      auto* data = static_cast<FileData*>(GlobalLock(record));
      edit(*data);
      GlobalUnlock(record);
    }
    const FileData before = Snapshot(record);
    outcome.paletteBefore = before.palette;
    ClearReports();
    standin::ResetCounts();
    if (beforeRead) beforeRead();
    log.lineBytes = HostLineBytes(before.imgDataType, before.width);
    // The reader seeks itself; read on from where the probe left off.
    outcome.result =
        vxImgFileRead(probeFile, 0, record, reinterpret_cast<intptr_t>(&log), CollectLine, 0);
    standin::ClearFaults();
    outcome.record = Snapshot(record);
    outcome.paletteLiveAfter =
        outcome.paletteBefore &&
        standin::IsLivePalette(FieldToHandle<HPALETTE>(outcome.paletteBefore));
    DiscardRecord(record);
  }
  CloseFile(probeFile);
  outcome.calls = std::move(log.calls);
  outcome.reports = Reports();
  return outcome;
}

inline ReadOutcome ProbeAndRead(const TempDir& dir, const Bytes& file, LineLog log = {},
                                const RecordEdit& edit = {},
                                const std::function<void()>& beforeRead = {}) {
  return ProbeAndRead(dir.Write("t.img", file), std::move(log), edit, beforeRead);
}

// The lines' bytes one after another.
inline Bytes Pixels(const ReadOutcome& outcome) {
  Bytes all;
  for (const LineCall& call : outcome.calls) {
    all.insert(all.end(), call.bytes.begin(), call.bytes.end());
  }
  return all;
}
