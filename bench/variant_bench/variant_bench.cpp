// variant_bench: the host's variant reader against FFmpeg, on generated
// files the plug-in does not read.
//
//   variant_bench generate ximg8 W H     an 8-plane XIMG with 256 colours of
//                                        its own, photo-like (few runs)
//   variant_bench generate rgb24 W H     a 24-plane XIMG, rows padded to 16
//                                        pixels, smooth gradients with noise
//                                        (pattern length 1: the shared
//                                        encoder writes one-byte patterns)
//   variant_bench decode IN.img OUT.ppm  reads IN with the variant reader
//                                        and writes its colours as PPM
//
// Files go to standard output; W is a multiple of 16 so that every reader
// pads the rows alike.
#include "variant_workload.h"

#include "imgcodec/variant_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int Decode(const char* in, const char* outPath) {
  std::FILE* file = std::fopen(in, "rb");
  if (!file) return 1;
  imgcodec::StdioSource source(file);
  imgcodec::VariantReader reader(source);
  if (!reader.Ok()) {
    std::fprintf(stderr, "variant_bench: %s: %s\n", in, reader.Refusal().c_str());
    return 1;
  }
  const imgcodec::Description& d = reader.Desc();
  std::FILE* out = std::fopen(outPath, "wb");
  if (!out) return 1;
  std::fprintf(out, "P6\n%u %u\n255\n", d.width, d.height);
  std::vector<uint8_t> row(reader.RowBytes()), rgb(3 * static_cast<size_t>(d.width));
  while (reader.ReadRow(row.data())) {
    if (d.indexed) {
      for (uint32_t x = 0; x < d.width; ++x) {
        const imgcodec::Colour c = d.palette[row[x]];
        rgb[3 * x] = c.r, rgb[3 * x + 1] = c.g, rgb[3 * x + 2] = c.b;
      }
      std::fwrite(rgb.data(), 1, rgb.size(), out);
    } else {
      std::fwrite(row.data(), 1, row.size(), out);
    }
  }
  const bool ok = reader.Progress().complete;
  std::fclose(file);
  return std::fclose(out) == 0 && ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "generate") == 0) {
    const long w = std::strtol(argv[3], nullptr, 10), h = std::strtol(argv[4], nullptr, 10);
    if (w < 16 || w > 65520 || w % 16 || h < 1 || h > 65535) return 2;
    std::vector<uint8_t> file;
    if (!GenerateVariant(argv[2], static_cast<uint32_t>(w), static_cast<uint32_t>(h), &file))
      return 2;
    return std::fwrite(file.data(), 1, file.size(), stdout) == file.size() &&
                   std::fflush(stdout) == 0
               ? 0
               : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: variant_bench generate ximg8|rgb24 W H | decode IN.img OUT.ppm\n");
  return 2;
}
