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
#include "imgcodec/variant_reader.h"

#include "imgcodec/img_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void PutWord(std::vector<uint8_t>* out, uint32_t word) {
  out->push_back(static_cast<uint8_t>(word >> 8));
  out->push_back(static_cast<uint8_t>(word));
}

// Deterministic noise.
uint32_t Hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ h >> 12;
}

void EncodeLine(const std::vector<uint8_t>& line, std::vector<uint8_t>* scratch, std::FILE* out) {
  scratch->resize(imgrec::EncodeBound(static_cast<uint32_t>(line.size())));
  const uint32_t n = imgrec::EncodeRecords(scratch->data(), line.data(), static_cast<uint32_t>(line.size()),
                                           [](uint8_t* to, const uint8_t* from, uint32_t bytes) {
                                             std::memcpy(to, from, bytes);
                                           });
  std::fwrite(scratch->data(), 1, n, out);
}

int Generate(const char* kind, uint32_t w, uint32_t h, std::FILE* out) {
  const bool indexed = std::strcmp(kind, "ximg8") == 0;
  if (!indexed && std::strcmp(kind, "rgb24") != 0) return 2;
  std::vector<uint8_t> header;
  const uint32_t planes = indexed ? 8 : 24;
  for (uint32_t word : {1u, indexed ? 11u + 3 * 256 : 11u, planes, 1u, 85u, 85u, w, h,
                        0x5849u, 0x4D47u, 0u})
    PutWord(&header, word);
  if (indexed) {
    for (uint32_t i = 0; i < 256; ++i) {
      PutWord(&header, (i * 1000) / 255);
      PutWord(&header, ((i * 37) % 256) * 1000 / 255);
      PutWord(&header, (255 - i) * 1000 / 255);
    }
  }
  std::fwrite(header.data(), 1, header.size(), out);
  std::vector<uint8_t> scratch;
  if (indexed) {
    const uint32_t bytes = w / 8;
    std::vector<uint8_t> index(w);
    std::vector<std::vector<uint8_t>> plane(8, std::vector<uint8_t>(bytes));
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x)
        index[x] = static_cast<uint8_t>((x * 255 / w + y * 64 / h + (Hash(x, y) & 15)) & 255);
      for (uint32_t k = 0; k < 8; ++k) {
        std::fill(plane[k].begin(), plane[k].end(), 0);
        for (uint32_t x = 0; x < w; ++x)
          if ((index[x] >> k) & 1) plane[k][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        EncodeLine(plane[k], &scratch, out);
      }
    }
  } else {
    const uint32_t padded = (w + 15) / 16 * 16;
    std::vector<uint8_t> row(3 * padded, 0);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t noise = Hash(x, y) & 7;
        row[3 * x] = static_cast<uint8_t>(x * 255 / w + noise);
        row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h + noise);
        row[3 * x + 2] = static_cast<uint8_t>((x + y) * 127 / (w + h) + noise);
      }
      EncodeLine(row, &scratch, out);
    }
  }
  return std::fflush(out) == 0 ? 0 : 1;
}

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
    return Generate(argv[2], static_cast<uint32_t>(w), static_cast<uint32_t>(h), stdout);
  }
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: variant_bench generate ximg8|rgb24 W H | decode IN.img OUT.ppm\n");
  return 2;
}
