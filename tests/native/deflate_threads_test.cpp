// The PNG writer's deflate on threads: one zlib stream whose bytes are the
// same whatever the number of threads and however the input is handed
// over, and which zlib inflates to the input (Adler-32 included), for
// inputs that end at, before and after a segment's end and whose matches
// reach back across segment boundaries; streams coded at the same time
// share the process's workers, a stream given up half-way leaves none of
// them working on it, and workers let go are started again.
#include "gemimg/png_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t Segment = DeflateSegmentBytes;

enum class Content { Random, Rows, Blank };

std::vector<uint8_t> Make(Content content, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size);
  // Rows: 1,001-byte rows, each the one above with a few bytes changed, so
  // that most matches are one row up, across every segment boundary.
  constexpr size_t RowBytes = 1001;
  for (size_t i = 0; i < size; ++i) {
    switch (content) {
    case Content::Random: v[i] = static_cast<uint8_t>(rng()); break;
    case Content::Rows:
      v[i] = i < RowBytes ? static_cast<uint8_t>(rng())
             : rng() % 64 ? v[i - RowBytes]
                          : static_cast<uint8_t>(rng());
      break;
    case Content::Blank: v[i] = 0; break;
    }
  }
  return v;
}

// Compresses input with the given threads, in pieces of random sizes.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& input, unsigned threads, uint32_t seed,
                              size_t rowStride = 1001) {
  std::unique_ptr<IdatCompressor> z = MakeFastDeflate(rowStride, threads);
  std::vector<uint8_t> out;
  std::mt19937 rng(seed);
  size_t at = 0;
  while (at < input.size()) {
    const size_t n = std::min<size_t>(input.size() - at, 1 + rng() % 200000);
    z->Write(input.data() + at, n);
    at += n;
    // The caller takes the bytes whenever it likes.
    if (rng() % 2) {
      out.insert(out.end(), z->Output().begin(), z->Output().end());
      z->Output().clear();
    }
  }
  z->Finish();
  out.insert(out.end(), z->Output().begin(), z->Output().end());
  return out;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t expected, int* rc) {
  std::vector<uint8_t> out(expected + 1);
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  *rc = inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  if (*rc == Z_STREAM_END && z.avail_in != 0) *rc = Z_DATA_ERROR; // bytes after the stream
  inflateEnd(&z);
  return out;
}

struct Case {
  Content content;
  size_t size;
};

TEST(DeflateThreads, SameBytesOnAnyNumberOfThreadsAndZlibInflatesThem) {
  const Case cases[] = {
      {Content::Rows, 0},
      {Content::Random, 1},
      {Content::Rows, Segment - 1},
      {Content::Rows, Segment},
      {Content::Rows, Segment + 1},
      {Content::Random, 2 * Segment + 3},
      {Content::Rows, 5 * Segment + 777},
      {Content::Blank, 3 * Segment},
  };
  const char* names[] = {"random", "rows", "blank"};
  uint32_t seed = 1;
  // The workers make their tables and spare segments while the first
  // input is made, as they do while gemimg reads an IMG header.
  WarmDeflate();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(names[static_cast<int>(c.content)]) + " " + std::to_string(c.size) +
                 " bytes");
    const std::vector<uint8_t> input = Make(c.content, c.size, seed++);
    const std::vector<uint8_t> one = Compress(input, 1, seed++);
    int rc = 0;
    EXPECT_EQ(Inflate(one, input.size(), &rc), input);
    EXPECT_EQ(rc, Z_STREAM_END);
    for (unsigned threads = 2; threads <= MaxDeflateThreads; ++threads) {
      EXPECT_EQ(Compress(input, threads, seed++), one) << threads << " threads";
    }
  }
}

// Matches that reach back across a segment boundary: a 20 KiB block of
// noise repeated, which costs little only when each segment sees the 32
// KiB before it.
TEST(DeflateThreads, SegmentsSeeTheBytesBeforeThem) {
  const std::vector<uint8_t> block = Make(Content::Random, 20000, 7);
  std::vector<uint8_t> input;
  while (input.size() < 4 * Segment) input.insert(input.end(), block.begin(), block.end());
  const std::vector<uint8_t> out = Compress(input, 4, 8);
  int rc = 0;
  EXPECT_EQ(Inflate(out, input.size(), &rc), input);
  EXPECT_EQ(rc, Z_STREAM_END);
  // Without the history each segment would code one 20,000-byte block of
  // noise afresh: at least 20,000 bytes a segment.
  EXPECT_LT(out.size(), 20000u + 8 * 2048);
}

} // namespace

// Two streams at once, from two threads, on the same workers: each gets
// its own bytes (coded with its own row length: b's rows are shorter).
TEST(DeflateThreads, StreamsAtTheSameTimeShareTheWorkers) {
  const std::vector<uint8_t> a = Make(Content::Rows, 9 * Segment + 5, 21);
  const std::vector<uint8_t> b = Make(Content::Rows, 6 * Segment + 17, 22);
  const std::vector<uint8_t> aOne = Compress(a, 1, 23), bOne = Compress(b, 1, 24, 77);
  std::vector<uint8_t> aMany, bMany;
  std::thread other([&] { bMany = Compress(b, 3, 25, 77); });
  aMany = Compress(a, 4, 26);
  other.join();
  EXPECT_EQ(aMany, aOne);
  EXPECT_EQ(bMany, bOne);
}

// A stream destroyed before Finish (the writer failed) while its segments
// are being coded: the workers are done with them before they go, and the
// next stream is whole (the sanitizer builds see any late touch).
TEST(DeflateThreads, AStreamGivenUpLeavesTheWorkersFree) {
  const std::vector<uint8_t> input = Make(Content::Rows, 12 * Segment, 31);
  for (int k = 0; k < 3; ++k) {
    std::unique_ptr<IdatCompressor> z = MakeFastDeflate(1001, 4);
    z->Write(input.data(), input.size());
  }
  const std::vector<uint8_t> out = Compress(input, 4, 32);
  int rc = 0;
  EXPECT_EQ(Inflate(out, input.size(), &rc), input);
  EXPECT_EQ(rc, Z_STREAM_END);
}

// A process that writes one file lets the threads go once its stream is
// done; a stream after that starts them again and gets the same bytes.
TEST(DeflateThreads, ThreadsLetGoStartAgain) {
  const std::vector<uint8_t> input = Make(Content::Rows, 7 * Segment + 99, 41);
  const std::vector<uint8_t> one = Compress(input, 1, 42);
  KeepDeflateThreads(false);
  for (unsigned threads : {4u, 2u, 6u}) {
    EXPECT_EQ(Compress(input, threads, 43), one) << threads << " threads";
  }
  KeepDeflateThreads(true);
}
