// The host reader's decode of an IMG file as a binary PPM, independently of
// the gdk-pixbuf loader: what the desktop tests compare the loader's
// pictures with.
//
//   host_reader_ppm IN.img OUT.ppm
//
// Exit status 1, with the reason on standard error, when the reader refuses
// the file or stops before its last row.
#include "imgcodec/variant_reader.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_reader_ppm IN.img OUT.ppm\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  imgcodec::StdioSource source(in);
  imgcodec::VariantReader reader(source);
  if (!reader.Ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], reader.Refusal().c_str());
    return 1;
  }
  const imgcodec::Description& d = reader.Desc();
  std::vector<uint8_t> row(reader.RowBytes());
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(d.width));
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  std::fprintf(out, "P6\n%u %u\n255\n", d.width, d.height);
  for (uint32_t y = 0; y < d.height; ++y) {
    if (!reader.ReadRow(row.data())) {
      std::fprintf(stderr, "%s: row %u: %s\n", argv[1], y, reader.Progress().reason.c_str());
      return 1;
    }
    if (d.indexed) {
      for (uint32_t x = 0; x < d.width; ++x) {
        const imgcodec::Colour c = d.palette.at(row[x]);
        rgb[3 * x] = c.r;
        rgb[3 * x + 1] = c.g;
        rgb[3 * x + 2] = c.b;
      }
    } else {
      rgb.assign(row.begin(), row.end());
    }
    std::fwrite(rgb.data(), 1, rgb.size(), out);
  }
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 1;
}
