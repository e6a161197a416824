// The plug-in's own reading of the real corpus, one line a file, pinned in
// tests/plugin_corpus.txt: the probe's report for the files it refuses,
// and for the files it takes the record's data type and size and the
// read's result, line count and a digest of every line. Shared by the
// native test (tests/native/plugin_corpus_test.cpp) and the Windows one run
// under Wine (tests/wine/plugin_corpus_test.cpp), so that both builds of
// the plug-in must say the same of every file: gemimg reads the files the
// plug-in refuses with its own reader, and the plug-in must not change.
#pragma once

#include "platform/line_proc.h"
#include "plugin/file_data.h"
#include "vx32misc_reports.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace plugincorpus {

typedef intptr_t(VX_STDCALL* GetFileDataProc)(HFILE, int32_t, int32_t, int32_t);
typedef int32_t(VX_STDCALL* FileReadProc)(HFILE, int32_t, HGLOBAL, intptr_t, ReadLineProc, int32_t);

// Every report since the last clear: "(831, 1, 3, 7020) Unknown file format."
inline std::string TakeReports() {
  std::string text;
  const int32_t count = MiscReportCount();
  for (int32_t i = 0; i < count; ++i) {
    MiscReport r{};
    if (!MiscReportGet(i, &r)) continue;
    char line[400];
    std::snprintf(line, sizeof line, "%s(%d, %d, %d, %d) %s", text.empty() ? "" : "; ",
                  r.moduleCode, r.routineNumber, r.siteNumber, r.messageId, r.text);
    text += line;
  }
  MiscReportClear();
  return text;
}

struct Digest {
  uint32_t lineBytes = 0;
  uint32_t lines = 0;
  uint64_t hash = 1469598103934665603ull; // FNV-1a over line numbers and bytes
};

inline int32_t VX_STDCALL CollectLine(intptr_t context, int32_t, int32_t line, int32_t, int32_t,
                                      LinePointer* cell, int32_t, int32_t, int32_t) {
  auto* digest = reinterpret_cast<Digest*>(context);
  const auto* bytes = static_cast<const uint8_t*>(*cell);
  for (int shift = 0; shift < 32; shift += 8)
    digest->hash =
        (digest->hash ^ ((static_cast<uint32_t>(line) >> shift) & 0xFF)) * 1099511628211ull;
  for (uint32_t i = 0; i < digest->lineBytes; ++i)
    digest->hash = (digest->hash ^ bytes[i]) * 1099511628211ull;
  ++digest->lines;
  return 1;
}

// What the plug-in makes of an open file (at its start): "refused: ..." or
// "type 64, 1 bit, 384 x 152: read 1, 152 lines, digest 0123456789abcdef".
inline std::string Summary(GetFileDataProc getFileData, FileReadProc fileRead, HFILE file) {
  MiscReportClear();
  const intptr_t probe = getFileData(file, 0, 0, 0);
  if (probe == 0 || probe == -1) return "refused: " + TakeReports();
  const HGLOBAL record = FieldToHandle<HGLOBAL>(static_cast<uint32_t>(probe));
  auto* data = static_cast<FileData*>(GlobalLock(record));
  Digest digest;
  const uint32_t width = static_cast<uint32_t>(data->width);
  digest.lineBytes = data->dataType == DataTypeBlackWhite ? (width + 7) / 8 : width;
  char head[120];
  std::snprintf(head, sizeof head, "type %d, %d bit, %d x %d", data->dataType, data->bitsPerPixel,
                data->width, data->height);
  GlobalUnlock(record);
  const int32_t result =
      fileRead(file, 0, record, reinterpret_cast<intptr_t>(&digest), CollectLine, 0);
  data = static_cast<FileData*>(GlobalLock(record));
  if (data && data->palette) DeleteObject(FieldToHandle<HPALETTE>(data->palette));
  if (data) GlobalUnlock(record);
  GlobalFree(record);
  char tail[160];
  std::snprintf(tail, sizeof tail, ": read %d, %u lines, digest %016llx", result, digest.lines,
                static_cast<unsigned long long>(digest.hash));
  const std::string reports = TakeReports();
  return std::string(head) + tail + (reports.empty() ? "" : "; " + reports);
}

// The pinned lines: "name<TAB>summary", '#' comments.
inline std::map<std::string, std::string> Pinned(const std::string& path) {
  std::map<std::string, std::string> table;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    table[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return table;
}

} // namespace plugincorpus
