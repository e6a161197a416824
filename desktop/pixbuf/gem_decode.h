// The gdk-pixbuf loader's decoding, apart from gdk-pixbuf itself: the header
// check that decides early whether a file is one we read, the decode of
// every variant the codec reader knows into 8-bit R, G, B rows, and the
// buffer that holds a file fed to the loader piece by piece.
//
// Standard C++ only and no exceptions out of it, so that the loader's C
// entry points, the fuzz target and the tests all drive the same code.
#pragma once

#include "imgcodec/variant_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gempixbuf {

// Why a file gives no picture. The loader maps these onto gdk-pixbuf's
// error codes: NotReadable is UNKNOWN_TYPE, Corrupt CORRUPT_IMAGE,
// NoMemory INSUFFICIENT_MEMORY.
enum class Failure : uint8_t {
  None,
  NotReadable, // not an IMG file, or a variant the reader does not know
  Corrupt,     // an IMG file whose header or data is cut short or damaged
  NoMemory,    // the picture cannot be had at this size
};

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  // Dots per inch from the pixel size in micrometres, rounded (at least 1);
  // 0 where the file gives no pixel size.
  uint32_t xDpi = 0;
  uint32_t yDpi = 0;
};

struct HeaderCheck {
  Failure failure = Failure::None;
  std::string message; // why, in words, when failure != None
  Picture picture;
};

// The leading bytes CheckHeader wants: the whole header, which the second
// word sizes (at most 131,070 bytes), and at least the eight words. 16
// while fewer than 4 bytes are known.
size_t HeaderBytes(const uint8_t* bytes, size_t got);

// Checks a header before anything is sized from it. `got` bytes of the
// file are known, of which bytes holds the first ones, at least
// min(got, imgcodec::MaxHeaderBytesUsed) (no more are looked at);
// headerComplete says whether the file holds HeaderBytes of them. Refuses files that are no IMG or a variant we do not read, an
// empty image, and sizes whose pixel buffer this machine cannot address.
HeaderCheck CheckHeader(const uint8_t* bytes, size_t got, bool headerComplete);

// Where decoded rows go.
class Canvas {
public:
  virtual ~Canvas() = default;
  // The picture's first byte: `height` rows of `width` R, G, B pixels,
  // *stride bytes apart (at least 3 x width), or null when the memory
  // cannot be had. Called at most once, after the header and the layout
  // are settled and before any row is written.
  virtual uint8_t* Allocate(const Picture& picture, size_t* stride) = 0;
};

struct Outcome {
  Failure failure = Failure::None;
  std::string message; // why, in words, when failure != None (empty if memory ran out even for that)
  Picture picture;     // as far as the header was read
  uint32_t rows = 0;   // rows written to the canvas
};

// Reads a whole file from its first byte: checks the header, settles the
// layout (the source must rewind for the reader's walks to choose; one that
// cannot gets the reader's first choice) and writes every row to the
// canvas. A file that stops early or is damaged fails as Corrupt, naming
// the row and the cause; the rows written before stay written. Never
// throws; memory beyond the canvas: the header, a scan line and a read
// window.
Outcome Decode(imgcodec::ByteSource& source, Canvas& canvas);

// A file as it arrives, in blocks of 64 KiB: appending never moves what is
// already held, so a file is held once, whatever its size and however it
// is fed.
class ChunkBuffer {
public:
  static constexpr size_t BlockBytes = 64 * 1024;
  // Throws std::bad_alloc when a block cannot be had; the bytes held
  // before stay.
  void Append(const uint8_t* data, size_t n);
  size_t Size() const { return size_; }
  // Copies up to n bytes from offset; returns how many there were.
  size_t CopyOut(size_t offset, uint8_t* out, size_t n) const;
  void Clear();

private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t size_ = 0;
};

// A ChunkBuffer read from its start; it rewinds. The buffer must outlive it
// and not grow while it is read.
class ChunkSource : public imgcodec::ByteSource {
public:
  explicit ChunkSource(const ChunkBuffer& buffer) : buffer_(buffer) {}
  size_t Read(uint8_t* out, size_t n) override;
  bool Rewind() override {
    at_ = 0;
    return true;
  }

private:
  const ChunkBuffer& buffer_;
  size_t at_ = 0;
};

// CheckHeader on the first bytes of a buffer, which holds the whole file
// when `ended`; "need more" (false, check untouched) while the header is
// still arriving.
bool CheckBufferedHeader(const ChunkBuffer& buffer, bool ended, HeaderCheck* check);

} // namespace gempixbuf
