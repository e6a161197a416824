// What the benchmarks share: the plug-in attached, workload images written
// as IMG files by the plug-in's own writer, and probed records.
#pragma once

#include "workloads.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <string>

// A directory for the benchmark's files, removed at exit.
const std::string& BenchDir();

// Attaches the plug-in once.
void BenchAttachPlugin();

// A host line of the writer for a workload row: black and white as the host
// holds it (0 = black), 16 colours as indices. lineBytes is
// BenchHostLineBytes.
uint32_t BenchHostLineBytes(Workload kind, uint32_t width);
void BenchHostLine(Workload kind, uint32_t width, uint32_t y, uint8_t* line);

// The workload as an IMG file written through vxImgFileWrite, row by row:
// made once for each (kind, width, height) and kept for the run; empty when
// the plug-in refused.
std::string BenchImgFile(Workload kind, uint32_t width, uint32_t height);

// A file probed by vxImgGetFileData, open for reading.
struct BenchImg {
  HFILE file = HFILE_ERROR;
  HGLOBAL record = 0;
  uint32_t width = 0, height = 0;
  uint16_t planes = 0, patternLength = 0, planeLineBytes = 0;
  int16_t dataOffset = 0;
  int64_t fileBytes = 0;
};
bool BenchOpenImg(const std::string& path, BenchImg* img);
void BenchCloseImg(BenchImg* img);

// Writes the workload as PBM (black and white) or PPM (16 colours, the
// standard colours) to out, row by row. 0 on success.
int BenchWritePnm(Workload kind, uint32_t width, uint32_t height, std::FILE* out);
