// The netpbm reader on arbitrary bytes: no crash, no read past a buffer,
// memory of a few rows whatever the header says, and every failure an
// InputError (a message for the user), never anything else.
#include "fuzz_support.h"

#include "gemimg/raster.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  FUZZ_CHECK(in != nullptr, "fdopen");
  try {
    std::unique_ptr<ImageReader> reader = OpenPnmReader(in);
    const RasterInfo& info = reader->Info();
    FUZZ_CHECK(info.width >= 1 && info.width <= 65535 && info.height >= 1 && info.height <= 65535,
               "a picture of %u x %u", info.width, info.height);
    FUZZ_CHECK(!info.alpha && info.kind != PixelKind::Index8, "kind %d",
               static_cast<int>(info.kind));
    std::vector<uint8_t> row(RowBytes(info));
    for (uint32_t y = 0; y < info.height; ++y) reader->ReadRow(row.data());
  } catch (const InputError&) {
  }
  std::fclose(in);
  return 0;
}
