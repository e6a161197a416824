// Shared ground of the variant reader's tests: IMG files built in code, a
// whole-file decode through the reader, the peers (FFmpeg, netpbm) run on a
// file, and the PNM and BMP pictures they give.
#pragma once

#include "imgcodec/variant_reader.h"
#include "support/img_bytes.h"
#include "support/run_command.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace vtest {

using ::BitString;
using ::Bytes;
using ::Concat;
using ::Replicate;

// Header words, big-endian, then the data.
inline Bytes Words(std::initializer_list<uint16_t> words, const Bytes& data = {}) {
  return ImgFile(words, data);
}

// Literal bytes as bit strings of at most 255 bytes.
inline Bytes Literal(const Bytes& bytes) {
  Bytes out;
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const size_t n = bytes.size() - at < 255 ? bytes.size() - at : 255;
    out = Concat({out, BitString(Bytes(bytes.begin() + static_cast<long>(at),
                                       bytes.begin() + static_cast<long>(at + n)))});
  }
  return out;
}

// An XIMG header: 8 words, "XIMG", colour model 0, then the palette
// components (0-1000) given.
inline Bytes Ximg(uint16_t planes, uint16_t pattern, uint16_t width, uint16_t height,
                  const std::vector<uint16_t>& components = {}, uint16_t version = 1) {
  Bytes file = Words({version, static_cast<uint16_t>(11 + components.size()), planes, pattern, 85,
                      85, width, height, 0x5849, 0x4D47, 0});
  for (uint16_t c : components) file = Concat({file, Words({c})});
  return file;
}

// A source that cannot go back (a pipe), over bytes in memory.
class OnceSource : public imgcodec::ByteSource {
public:
  explicit OnceSource(const Bytes& bytes) : bytes_(bytes) {}
  size_t Read(uint8_t* buffer, size_t n) override {
    // Short reads, as a pipe gives them.
    const size_t take = std::min({n, bytes_.size() - at_, size_t{1000}});
    std::copy(bytes_.begin() + static_cast<long>(at_),
              bytes_.begin() + static_cast<long>(at_ + take), buffer);
    at_ += take;
    return take;
  }

private:
  const Bytes& bytes_;
  size_t at_ = 0;
};

// Everything the reader gives for a file.
struct Decoded {
  bool ok = false;
  std::string refusal;
  imgcodec::Description d;
  imgcodec::ReadProgress progress;
  Bytes rows; // every row handed over, one after another
  uint32_t rowBytes = 0;
};

inline Decoded DecodeFrom(imgcodec::ByteSource& source) {
  Decoded out;
  imgcodec::VariantReader reader(source);
  out.ok = reader.Ok();
  out.refusal = reader.Refusal();
  out.d = reader.Desc();
  if (!out.ok) return out;
  out.rowBytes = reader.RowBytes();
  // Each row in a block of exactly its size: an overrun shows under ASan.
  for (;;) {
    Bytes row(out.rowBytes);
    if (!reader.ReadRow(row.data())) break;
    out.rows.insert(out.rows.end(), row.begin(), row.end());
  }
  out.progress = reader.Progress();
  return out;
}

inline Decoded Decode(const Bytes& file, bool rewindable = true) {
  if (rewindable) {
    imgcodec::MemorySource source(file.data(), file.size());
    return DecodeFrom(source);
  }
  OnceSource source(file);
  return DecodeFrom(source);
}

// R, G, B of every pixel (palette colours for indexed rows).
inline Bytes RgbOf(const Decoded& out) {
  if (!out.d.indexed) return out.rows;
  Bytes rgb;
  rgb.reserve(out.rows.size() * 3);
  for (uint8_t index : out.rows) {
    const imgcodec::Colour c = out.d.palette.at(index);
    rgb.insert(rgb.end(), {c.r, c.g, c.b});
  }
  return rgb;
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file in the temporary directory for a peer to read, removed with it.
// The process id keeps concurrent runs of the tests apart.
struct Staged {
  std::string path;
  Staged(const std::string& name, const Bytes& bytes)
      : path(::testing::TempDir() + "gemimg_variant_" + std::to_string(getpid()) + "_" + name) {
    WriteBytes(path, bytes);
  }
  ~Staged() { std::remove(path.c_str()); }
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
};

using ::HaveTool;
using ::Quote;
using ::RunCommand;

// FFmpeg's decode as R, G, B bytes, or its pal8 indices (the first `pixels`
// bytes: its 1,024-byte palette follows).
inline Bytes FfmpegRgb(const std::string& path) {
  return RunCommand("ffmpeg -nostdin -v error -i " + Quote(path) +
                    " -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}
inline Bytes FfmpegIndices(const std::string& path, size_t pixels) {
  Bytes raw = RunCommand("ffmpeg -nostdin -v error -i " + Quote(path) +
                         " -f rawvideo -pix_fmt pal8 - 2>/dev/null");
  if (raw.size() > pixels) raw.resize(pixels);
  return raw;
}

// A binary PNM (P4, P5 or P6) as R, G, B bytes a pixel (P4: 1 = black).
struct Picture {
  uint32_t width = 0, height = 0;
  Bytes rgb;
};

inline Picture ParsePnm(const Bytes& bytes) {
  Picture p;
  if (bytes.size() < 3 || bytes[0] != 'P') return p;
  size_t at = 2;
  auto number = [&]() {
    while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#')
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      else ++at;
    }
    uint32_t value = 0;
    while (at < bytes.size() && std::isdigit(bytes[at])) value = value * 10 + (bytes[at++] - '0');
    return value;
  };
  const char kind = static_cast<char>(bytes[1]);
  p.width = number();
  p.height = number();
  const uint32_t maxval = kind == '4' ? 1 : number();
  ++at;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      uint32_t r = 0, g = 0, b = 0;
      if (kind == '4') {
        const size_t byte = at + y * ((p.width + 7) / 8) + x / 8;
        if (byte >= bytes.size()) return p;
        r = g = b = ((bytes[byte] >> (7 - x % 8)) & 1) ? 0 : 255;
      } else {
        const size_t n = kind == '5' ? 1 : 3;
        const size_t byte = at + (static_cast<size_t>(y) * p.width + x) * n;
        if (byte + n > bytes.size() || maxval == 0 || maxval > 255) return p;
        r = bytes[byte] * 255u / maxval;
        g = bytes[byte + n - 2 + (n == 1 ? 1 : 0)] * 255u / maxval;
        b = bytes[byte + n - 1] * 255u / maxval;
      }
      p.rgb.insert(p.rgb.end(),
                   {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    }
  }
  return p;
}

// An uncompressed BMP of 1, 4, 8 or 24 bits a pixel as R, G, B, top row first.
inline Picture ParseBmp(const Bytes& b) {
  Picture p;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return p;
  const uint32_t offset = u32(10), info = u32(14);
  const int32_t w = static_cast<int32_t>(u32(18)), h = static_cast<int32_t>(u32(22));
  const uint32_t bits = u16(28), compression = u32(30);
  uint32_t colours = u32(46);
  if (compression != 0 || w <= 0 || h == 0) return p;
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  const size_t stride = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
  const uint32_t rows = static_cast<uint32_t>(h < 0 ? -h : h);
  p.width = static_cast<uint32_t>(w);
  p.height = rows;
  for (uint32_t y = 0; y < rows; ++y) {
    const size_t row = offset + stride * (h < 0 ? y : rows - 1 - y);
    for (uint32_t x = 0; x < p.width; ++x) {
      if (bits == 24) {
        const size_t at = row + 3 * x;
        p.rgb.insert(p.rgb.end(), {b.at(at + 2), b.at(at + 1), b.at(at)});
        continue;
      }
      const size_t bit = static_cast<size_t>(x) * bits;
      const uint32_t index = (b.at(row + bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      const size_t entry = 14 + info + 4 * index;
      p.rgb.insert(p.rgb.end(), {b.at(entry + 2), b.at(entry + 1), b.at(entry)});
    }
  }
  return p;
}

// Whether two pictures of the same size agree up to a change of colours:
// pixels are alike in one exactly where they are alike in the other.
inline ::testing::AssertionResult SamePartition(const Bytes& oursRgb, const Bytes& theirsRgb) {
  if (oursRgb.size() != theirsRgb.size() || oursRgb.empty())
    return ::testing::AssertionFailure()
           << "sizes differ: have " << oursRgb.size() << ", want " << theirsRgb.size();
  std::map<uint32_t, uint32_t> forward, backward;
  for (size_t i = 0; i + 2 < oursRgb.size(); i += 3) {
    const uint32_t a = oursRgb[i] << 16 | oursRgb[i + 1] << 8 | oursRgb[i + 2];
    const uint32_t b = theirsRgb[i] << 16 | theirsRgb[i + 1] << 8 | theirsRgb[i + 2];
    auto f = forward.emplace(a, b).first;
    auto g = backward.emplace(b, a).first;
    if (f->second != b || g->second != a)
      return ::testing::AssertionFailure() << "pixel " << i / 3 << " breaks the colour map";
  }
  return ::testing::AssertionSuccess();
}

// Where two byte strings first differ, for messages.
inline ::testing::AssertionResult SameBytes(const Bytes& have, const Bytes& want) {
  if (have == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < have.size() && at < want.size() && have[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "have " << have.size() << " bytes, want " << want.size()
                                       << "; first difference at byte " << at;
}

} // namespace vtest
