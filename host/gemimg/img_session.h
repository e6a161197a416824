// gemimg's side of the plug-in's reading and writing calls: probing a file,
// reading it line by line through the reading LineProc, and writing an image
// that the writing LineProc pulls line by line. The host owns the records and
// palettes and frees them as a host does.
#pragma once

#include "gemimg/plugin_api.h"
#include "gemimg/raster.h"

#include <cstdint>
#include <functional>
#include <string>

// What the probe says about a file.
struct ImgFacts {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t planes = 0;
  int32_t dataType = 0;
  int32_t bitsPerPixel = 0;
  int32_t xResolution = 0; // pixels per 10,000 inches
  int32_t yResolution = 0;
  uint32_t pixelWidth = 0; // micrometres
  uint32_t pixelHeight = 0;
  uint32_t headerWords = 0;
  uint32_t patternLength = 0;
  uint32_t planeLineBytes = 0;
  int64_t fileSize = 0;
};

const char* DataTypeWords(int32_t dataType);

struct ReadOutcome {
  bool complete = false;  // every line handed over (or an image without lines)
  bool cancelled = false; // interrupted by the user
  uint32_t lines = 0;     // lines handed over
  std::string reason;     // why the read stopped, in the plug-in's words
};

// One probed IMG file, open for one read. Throws InputError when the probe
// refuses it (with the plug-in's reason).
class PluginImgReader {
public:
  // Reads fd, which stays the caller's, from its start; path and fileSize go
  // into the record as a host fills them.
  PluginImgReader(const Plugin& plugin, int fd, const std::string& path, int64_t fileSize);
  ~PluginImgReader();
  PluginImgReader(const PluginImgReader&) = delete;
  PluginImgReader& operator=(const PluginImgReader&) = delete;

  const ImgFacts& Facts() const { return facts_; }
  // Rows as the reader hands them over: Bits1 (0 = black) or Index8 with the
  // record's palette.
  RasterInfo Raster() const;
  // Hands every line to onLine (line number, host line). onLine may throw;
  // the read then stops and the exception is rethrown after the plug-in has
  // returned.
  ReadOutcome Read(const std::function<void(uint32_t, const uint8_t*)>& onLine);

private:
  void Probe(const std::string& path);

  const Plugin& plugin_;
  int fd_ = -1;
  HGLOBAL record_{};
  ImgFacts facts_;
  std::vector<Rgb> palette_;
  bool read_ = false;
};

// An image for the writer.
struct ImgTarget {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t dataType = 0;
  int32_t bitsPerPixel = 0;
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  std::vector<Rgb> palette; // 16-colour images: the colours of the indices
};

struct WriteOutcome {
  bool ok = false;
  bool cancelled = false;
  std::string reason;
};

// The host line length the writer reads: bitsPerPixel x ((width + 7) / 8).
size_t HostLineLength(const ImgTarget& target);

// Writes through vxImgFileWrite into the open descriptor fd. fill(line,
// buffer) fills one zeroed host line of HostLineLength bytes; it may throw,
// which fails the write (the exception is rethrown afterwards). Throws
// OutputError when the write cannot start.
WriteOutcome WriteImg(const Plugin& plugin, int fd, const ImgTarget& target,
                      const std::function<void(uint32_t, uint8_t*)>& fill);
