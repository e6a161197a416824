// The gdk-pixbuf loader's decoding, apart from gdk-pixbuf itself: the header
// check that decides early whether a file is one we read and what size it
// shows at, the decode of every variant the codec's reader knows into 8-bit
// R, G, B rows of the size asked for, and the buffer that holds a file fed
// to the loader piece by piece.
//
// Sizes. A picture shows with square pixels: where the file's pixels are
// not square, the axis of the larger pixels grows (nearest pixel), as
// `gemimg convert --square` does; that is its natural size. A caller that
// asks for another size gets the picture decoded straight to it, row by
// row: each output pixel is the average of the stored pixels that fall into
// it (a box filter; nearest pixel along an axis that grows), so memory is
// that of the output plus a few rows, whatever the file claims. Without a
// smaller size asked for, pictures of more than MaxPictureBytes are refused.
//
// Standard C++ only and no exceptions out of it, so that the loader's C
// entry points, the fuzz target and the tests all drive the same code.
#pragma once

#include "imgcodec/variant_probe.h"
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

// The largest picture the loader makes, in bytes of R, G, B rows (rows
// rounded to 4 bytes, as gdk-pixbuf's): 256 MiB, some 89 million pixels
// (9,400 x 9,400). The format allows 65,535 x 65,535 (12.9 GB) in a file of
// a few kilobytes; such a picture is shown only at a size asked for (a
// thumbnail, a viewer's scaled load).
constexpr uint64_t MaxPictureBytes = uint64_t{256} << 20;

// A side that squaring the pixels would make longer than this keeps the
// pixels as stored (gemimg's --square stops at the same size); no size with
// a longer side is made.
constexpr uint32_t MaxSquaredSide = 1000000;

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Picture {
  uint32_t width = 0; // as stored
  uint32_t height = 0;
  // Dots per inch of the stored pixels from their size in micrometres,
  // rounded (at least 1); 0 where the file gives no pixel size.
  uint32_t xDpi = 0;
  uint32_t yDpi = 0;
  Size shown;            // the natural size: pixels made square
  uint32_t shownDpi = 0; // of the shown size, both axes; 0: unknown
};

struct HeaderCheck {
  Failure failure = Failure::None;
  std::string message; // why, in words, when failure != None
  Picture picture;
  // Bytes of the file the picture's data can take at most (see HeldBound):
  // a loader fed the file in pieces keeps no more.
  uint64_t heldBound = 0;
};

// The leading bytes CheckHeader wants: the whole header, which the second
// word sizes (at most 131,070 bytes), and at least the eight words. 16
// while fewer than 4 bytes are known.
size_t HeaderBytes(const uint8_t* bytes, size_t got);

// Checks a header before anything is sized from it, with the codec's
// header parser. `got` bytes of the file are known, of which bytes holds
// the first ones, at least min(got, imgvariant::MaxHeaderBytesUsed) (no
// more are looked at); headerComplete says whether the file holds
// HeaderBytes of them. Refuses files that are no IMG or a variant we do not
// read, and an empty image. The size is checked once it is asked for
// (CheckSize).
HeaderCheck CheckHeader(const uint8_t* bytes, size_t got, bool headerComplete);

// Whether a picture can be made at `size`: NoMemory, with a sentence that
// says why and what to do, above MaxPictureBytes or MaxSquaredSide.
Failure CheckSize(const Size& size, std::string* message);

// The most bytes a file's image data can take, header included: twice what
// the most wasteful sound writer spends (3 bytes a data byte, each as a
// one-byte bit string or pattern run, and a replication record before each
// scan line), plus 64 KiB. A file fed in pieces is kept up to there; bytes
// beyond can belong to no image and are dropped. Saturates at UINT64_MAX.
uint64_t HeldBound(const imgvariant::Description& d);

// Where decoded rows go.
class Canvas {
public:
  virtual ~Canvas() = default;
  // The picture's first byte: size.height rows of size.width R, G, B
  // pixels, *stride bytes apart (at least 3 x width), or null when the
  // memory cannot be had. Called at most once, after the header and the
  // layout are settled and before any row is written.
  virtual uint8_t* Allocate(const Size& size, size_t* stride) = 0;
};

struct Outcome {
  Failure failure = Failure::None;
  std::string
      message;       // why, in words, when failure != None (empty if memory ran out even for that)
  Picture picture;   // as far as the header was read
  Size size;         // of the rows written
  uint32_t rows = 0; // rows written to the canvas
};

// Reads a whole file from its first byte through the codec's reader (which
// reads the header once and settles the layout: the source must rewind for
// its walks to choose; one that cannot gets the reader's first choice) and
// writes every row, at `asked` (null: the natural size), to the canvas. A
// file that stops early or is damaged fails as Corrupt, naming the row and
// the cause; the rows written before stay written. Never throws; memory
// beyond the canvas: a few rows of the stored width, one of sums a row of
// the output, and the reader's scan line and read window.
Outcome Decode(imgvariant::ByteSource& source, Canvas& canvas, const Size* asked = nullptr);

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
class ChunkSource : public imgvariant::ByteSource {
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
