// The compressed image data of a PNG file (a zlib stream), written fast.
//
// zlib's level 6 spends most of an IMG-to-PNG conversion searching long hash
// chains. This encoder makes one greedy pass that tries four places: the two
// latest of the same four bytes, the distance of the last match, and the same
// place one row up (a row repeated, or a glyph continued, is the commonest
// match in an image); then a Huffman code of its own for every block of
// input, or the fixed code or a stored block where they are cheaper. Large
// images are coded in segments of 128 KiB on several threads (each segment
// with the 32 KiB before it as history), joined in order into one stream.
// Memory is fixed (about 1 MiB a thread and a few segments in flight),
// whatever the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The bytes of a zlib stream as they come: Write the filtered rows, then
// Finish once; Output() collects the compressed bytes, which the caller takes
// (and clears) whenever it likes.
class IdatCompressor {
public:
  virtual ~IdatCompressor() = default;
  virtual void Write(const uint8_t* data, size_t size) = 0;
  virtual void Finish() = 0;
  std::vector<uint8_t>& Output() { return out_; }
  // Called whenever Output() has grown inside Write or Finish (a stream on
  // threads joins its segments as they are done, most of them in Finish
  // when the input is large), so that the caller can take the bytes as they
  // come instead of all at once at the end.
  void OnOutput(std::function<void()> taken) { taken_ = std::move(taken); }

protected:
  void Taken() {
    if (taken_) taken_();
  }
  std::vector<uint8_t> out_;

private:
  std::function<void()> taken_;
};

// The input bytes of one segment of the fast encoder's stream (the last
// one may be shorter). Changing it changes the bytes written.
constexpr size_t DeflateSegmentBytes = 128 * 1024;

// rowStride: the bytes of a filtered row (filter byte included), the
// distance of the place one row up; 0 for none. threads: how many threads
// code the stream (1: the calling one); 0 for DeflateThreads(). The
// bytes are the same whatever the number.
std::unique_ptr<IdatCompressor> MakeFastDeflate(size_t rowStride, unsigned threads = 0);

// Starts the threads that a stream of the default number of threads will
// use, so that they have their tables ready when it begins: for a caller
// that expects a large image and has other work to do first.
void WarmDeflate();

// Whether the threads stay, waiting, for the next stream once a stream is
// done (yes by default: a batch converts many files in a process). A
// process that writes one file lets them go as soon as it is coded, so that
// they have ended by the time the process does.
void KeepDeflateThreads(bool keep);

// The threads a stream is coded on by default: GEMIMG_THREADS when set (1 or
// more), else the budget set below, else the processors this process may
// run on; never more than MaxDeflateThreads.
constexpr unsigned MaxDeflateThreads = 16;
unsigned DeflateThreads();
// The processors a process may use for deflate: a batch of N worker
// processes gives each its share, so that workers times threads stay
// within the processors. 0: one a processor again.
void SetDeflateThreadBudget(unsigned threads);
