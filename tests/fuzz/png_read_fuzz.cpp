// The native PNG reader (libpng under it) on arbitrary bytes, from a file
// and from a stream whose length it cannot know: no crash, no leak, every
// failure an InputError, rows of the size the reader says, and memory
// bounded by what the data can hold (run with -rss_limit_mb and
// -malloc_limit_mb: an interlaced picture of 65,535 x 65,535 pixels from a
// few bytes once took 4 GB before any row was read).
#include "fuzz_support.h"

#include "gemimg/raster.h"

#include <cstdio>

namespace {
void ReadAll(std::FILE* in) {
  try {
    std::unique_ptr<ImageReader> reader = OpenPngReader(in);
    const RasterInfo& info = reader->Info();
    FUZZ_CHECK(info.width >= 1 && info.width <= 65535 && info.height >= 1 && info.height <= 65535,
               "a picture of %u x %u", info.width, info.height);
    FUZZ_CHECK(info.kind != PixelKind::Index8, "palette rows");
    std::vector<uint8_t> row(RowBytes(info));
    for (uint32_t y = 0; y < info.height; ++y) reader->ReadRow(row.data());
  } catch (const InputError&) {
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  {
    fuzz::MemFile file(data, size); // a regular file: its length is known
    std::FILE* in = fdopen(dup(file.fd), "rb");
    FUZZ_CHECK(in != nullptr, "fdopen");
    ReadAll(in);
    std::fclose(in);
  }
  std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb"); // no descriptor: a stream
  FUZZ_CHECK(stream != nullptr, "fmemopen");
  ReadAll(stream);
  std::fclose(stream);
  return 0;
}
