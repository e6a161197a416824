// The fast scan-line encoder against the byte-at-a-time rules it stands
// for: many generated lines (runs of every length around the 127 limit,
// literal stretches around 255, pairs inside stretches, small alphabets,
// every length up to past a few words) must encode to the same bytes.
#include "img/img_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void ModelBitString(Bytes& out, const uint8_t* bytes, uint32_t count) {
  out.push_back(0x80);
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), bytes, bytes + count);
}

void ModelRun(Bytes& out, uint8_t value, uint32_t count) {
  if (value == 0x00) {
    out.push_back(static_cast<uint8_t>(count));
  } else if (value == 0xFF) {
    out.push_back(static_cast<uint8_t>(0x80 | count));
  } else {
    out.insert(out.end(), {0x00, static_cast<uint8_t>(count), value});
  }
}

// The rules one byte at a time, as the format's writer states them.
Bytes ModelEncode(const Bytes& in) {
  Bytes out;
  const uint32_t count = static_cast<uint32_t>(in.size());
  if (count == 0) return out;
  if (count == 1) {
    ModelBitString(out, in.data(), 1);
    return out;
  }
  uint32_t start = 0, length = 1;
  bool isRun = false;
  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t current = in[i], previous = in[i - 1];
    if (!isRun) {
      if (current == previous) {
        if (length > 1) ModelBitString(out, in.data() + start, length - 1);
        start = i - 1;
        length = 2;
        isRun = true;
      } else if (length == 255) {
        ModelBitString(out, in.data() + start, length);
        start = i;
        length = 1;
      } else {
        ++length;
      }
    } else if (current == previous && length < 127) {
      ++length;
    } else {
      ModelRun(out, previous, length);
      start = i;
      length = 1;
      isRun = false;
    }
  }
  if (isRun) {
    ModelRun(out, in[start], length);
  } else {
    ModelBitString(out, in.data() + start, length);
  }
  return out;
}

Bytes Encode(const Bytes& in) {
  Bytes out(ImgEncodeBound(static_cast<uint32_t>(in.size())) + 8, 0xEE);
  const uint32_t n = ImgEncodeLine(out.data(), in.data(), static_cast<uint32_t>(in.size()));
  EXPECT_LE(n, ImgEncodeBound(static_cast<uint32_t>(in.size())));
  out.resize(n);
  return out;
}

// Runs and stretches of chosen lengths: each piece is a run of one value
// or a stretch with no two equal neighbours.
Bytes Pieces(std::mt19937& random, uint32_t pieces, uint32_t maxPiece, uint32_t alphabet) {
  Bytes line;
  std::uniform_int_distribution<uint32_t> length(1, maxPiece);
  std::uniform_int_distribution<uint32_t> coin(0, 3);
  std::uniform_int_distribution<uint32_t> value(0, alphabet - 1);
  const uint8_t favourites[] = {0x00, 0xFF, 0x07};
  for (uint32_t p = 0; p < pieces; ++p) {
    const uint32_t n = length(random);
    if (coin(random) < 2) {
      const uint8_t v = coin(random) == 0 ? static_cast<uint8_t>(value(random))
                                          : favourites[coin(random) % 3];
      line.insert(line.end(), n, v);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t v = static_cast<uint8_t>(value(random));
        if (!line.empty() && v == line.back()) v = static_cast<uint8_t>(v + 1);
        line.push_back(v);
      }
    }
  }
  return line;
}

TEST(EncodeModel, GeneratedLinesEncodeAsTheByteRulesSay) {
  std::mt19937 random(20261222);
  for (uint32_t round = 0; round < 4000; ++round) {
    const uint32_t maxPiece = round % 4 == 0 ? 300 : round % 4 == 1 ? 20 : round % 4 == 2 ? 3 : 130;
    const uint32_t alphabet = round % 3 == 0 ? 2 : round % 3 == 1 ? 256 : 5;
    Bytes line = Pieces(random, 1 + round % 9, maxPiece, alphabet);
    ASSERT_EQ(Encode(line), ModelEncode(line)) << "round " << round << ", " << line.size() << " bytes";
  }
}

TEST(EncodeModel, EveryShortLengthOfEveryShape) {
  for (uint32_t n = 1; n <= 40; ++n) {
    for (uint32_t shape = 0; shape < 6; ++shape) {
      Bytes line(n);
      for (uint32_t i = 0; i < n; ++i) {
        switch (shape) {
        case 0: line[i] = 0; break;
        case 1: line[i] = static_cast<uint8_t>(i); break;
        case 2: line[i] = static_cast<uint8_t>(i / 2); break;             // pairs
        case 3: line[i] = static_cast<uint8_t>(i % 3 == 0 ? 1 : 9); break; // x y y
        case 4: line[i] = static_cast<uint8_t>(i == n - 1 ? 5 : 0xFF); break;
        default: line[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3)); break;
        }
      }
      ASSERT_EQ(Encode(line), ModelEncode(line)) << "length " << n << ", shape " << shape;
    }
  }
}

TEST(EncodeModel, LongLinesAroundTheLimits) {
  // Stretches of 254 to 257 literals ending in a pair, runs of 126 to 129,
  // and lines of widest-image length.
  for (uint32_t literals = 250; literals <= 260; ++literals) {
    for (uint32_t run = 1; run <= 260; run += 1 + run / 20) {
      Bytes line;
      for (uint32_t i = 0; i < literals; ++i) line.push_back(static_cast<uint8_t>(1 + i % 254));
      line.insert(line.end(), run, line.back());
      line.push_back(0x42);
      ASSERT_EQ(Encode(line), ModelEncode(line)) << literals << " literals, run " << run;
    }
  }
  std::mt19937 random(7);
  Bytes wide = Pieces(random, 3000, 80, 256);
  wide.resize(3 * 65535, 0x11);
  EXPECT_EQ(Encode(wide), ModelEncode(wide));
}

} // namespace
