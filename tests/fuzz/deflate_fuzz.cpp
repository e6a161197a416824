// gemimg's own deflate encoder (host/gemimg/png_deflate.h) on arbitrary
// data: zlib inflates its stream (checking the Adler-32 as it goes), the
// stream's Adler-32 is the data's, and the bytes are the data again,
// however the data is cut into writes, whatever the distance of the row
// above it is told, and whenever the caller takes the output.
// The last three bytes choose: the size of the writes (1 to 256; 0 all at
// once) and the row stride (0 to 1,024). Data that begins with 0xDE 0xF1 is
// grown to about 300 KB by repeating it with a counter mixed in, so that
// the encoder's blocks and its long-distance matches are reached.
#include "fuzz_support.h"

#include "gemimg/png_deflate.h"

#include <zlib.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t piece = data[size - 3];
  const size_t stride = (data[size - 2] | static_cast<size_t>(data[size - 1]) << 8) % 1025;
  std::vector<uint8_t> input(data, data + size - 3);
  if (input.size() >= 3 && input[0] == 0xDE && input[1] == 0xF1) {
    const std::vector<uint8_t> unit(input.begin() + 2, input.end());
    input.clear();
    for (uint32_t k = 0; input.size() < 300000; ++k) {
      for (uint8_t b : unit) input.push_back(static_cast<uint8_t>(b + (k % 7 == 3 ? k : 0)));
    }
  }

  std::unique_ptr<IdatCompressor> deflate = MakeFastDeflate(stride);
  std::vector<uint8_t> stream;
  const size_t step = piece == 0 ? input.size() + 1 : piece;
  for (size_t at = 0; at < input.size(); at += step) {
    deflate->Write(input.data() + at, std::min(step, input.size() - at));
    // Taken now and then, as the PNG writer takes it for each IDAT chunk.
    if ((at / step) % 3 == 1) {
      stream.insert(stream.end(), deflate->Output().begin(), deflate->Output().end());
      deflate->Output().clear();
    }
  }
  deflate->Finish();
  stream.insert(stream.end(), deflate->Output().begin(), deflate->Output().end());

  FUZZ_CHECK(stream.size() >= 6, "a zlib stream of %zu bytes", stream.size());
  const uint32_t adler = static_cast<uint32_t>(
      adler32(adler32(0, nullptr, 0), input.data(), static_cast<uInt>(input.size())));
  const size_t n = stream.size();
  const uint32_t written = static_cast<uint32_t>(stream[n - 4]) << 24 | stream[n - 3] << 16 |
                           stream[n - 2] << 8 | stream[n - 1];
  FUZZ_CHECK(written == adler, "Adler-32 %08x written, %08x the data's", written, adler);

  z_stream z{};
  FUZZ_CHECK(inflateInit(&z) == Z_OK, "zlib");
  std::vector<uint8_t> back(input.size() + 1);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  const int rc = inflate(&z, Z_FINISH);
  const size_t got = back.size() - z.avail_out;
  const char* why = z.msg ? z.msg : "";
  inflateEnd(&z);
  FUZZ_CHECK(rc == Z_STREAM_END, "inflate says %d (%s) after %zu of %zu bytes", rc, why, got,
             input.size());
  FUZZ_CHECK(z.avail_in == 0, "%u bytes after the stream's end", z.avail_in);
  FUZZ_CHECK(got == input.size(), "%zu bytes back of %zu", got, input.size());
  FUZZ_CHECK(got == 0 || std::memcmp(back.data(), input.data(), got) == 0, "the bytes back differ");
  return 0;
}
