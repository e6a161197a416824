// The PNG writer's filters: the SSE2 choice and filtering give the bytes of
// the scalar ones, and the scalar ones the bytes of the filters as the PNG
// format defines them, on rows made so that each filter wins in turn, on
// rows of few values (many Paeth ties) and on rows of every length around
// the 16-byte blocks.
#include "gemimg/png_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using pngfilter::LeadBytes;

// A row buffer with the zeros the filters expect before the first byte.
struct Row {
  explicit Row(size_t n) : bytes(LeadBytes + n + 16, 0), size(n) {}
  uint8_t* data() { return bytes.data() + LeadBytes; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  std::vector<uint8_t> bytes;
  size_t size;
};

// The filters as the PNG format defines them, byte by byte.
uint8_t ReferenceFilter(uint8_t kind, const std::vector<int>& x, const std::vector<int>& up,
                        size_t i, unsigned bpp) {
  const int a = i >= bpp ? x[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
  int predictor = 0;
  switch (kind) {
  case pngfilter::Sub: predictor = a; break;
  case pngfilter::Up: predictor = b; break;
  case pngfilter::Average: predictor = (a + b) / 2; break;
  case pngfilter::Paeth: {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    break;
  }
  default: break;
  }
  return static_cast<uint8_t>(x[i] - predictor);
}

enum class Shape {
  Random,
  FewValues,
  Zero,
  Constant,
  SameAsUp,
  AverageOfNeighbours,
  PaethOfNeighbours
};

struct Case {
  Shape shape;
  unsigned bpp;
  size_t n;
};

std::string Name(const Case& c) {
  static const char* names[] = {"random",     "few values", "zero", "constant",
                                "same as up", "average",    "paeth"};
  return std::string(names[static_cast<int>(c.shape)]) + " bpp " + std::to_string(c.bpp) + " n " +
         std::to_string(c.n);
}

// Fills row and up by shape; up is random except for FewValues.
void Make(const Case& c, std::mt19937& rng, Row& row, Row& up) {
  const unsigned range = c.shape == Shape::FewValues ? 3 : 255;
  for (size_t i = 0; i < c.n; ++i) up[i] = static_cast<uint8_t>(rng() % (range + 1));
  for (size_t i = 0; i < c.n; ++i) {
    const int a = i >= c.bpp ? row[i - c.bpp] : 0, b = up[i], cc = i >= c.bpp ? up[i - c.bpp] : 0;
    int v = 0;
    switch (c.shape) {
    case Shape::Random:
    case Shape::FewValues: v = static_cast<int>(rng() % (range + 1)); break;
    case Shape::Zero: v = 0; break;
    case Shape::Constant: v = 200; break;
    case Shape::SameAsUp: v = b; break;
    case Shape::AverageOfNeighbours: v = (a + b) / 2; break;
    case Shape::PaethOfNeighbours: {
      const int p = a + b - cc, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - cc);
      v = pa <= pb && pa <= pc ? a : pb <= pc ? b : cc;
      break;
    }
    }
    row[i] = static_cast<uint8_t>(v);
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const size_t lengths[] = {1, 2, 3, 15, 16, 17, 31, 33, 47, 48, 1001, 12000};
  for (Shape shape : {Shape::Random, Shape::FewValues, Shape::Zero, Shape::Constant,
                      Shape::SameAsUp, Shape::AverageOfNeighbours, Shape::PaethOfNeighbours}) {
    for (unsigned bpp : {1u, 3u}) {
      for (size_t n : lengths) {
        if (n % bpp == 0) cases.push_back({shape, bpp, n});
      }
    }
  }
  return cases;
}

TEST(PngFilter, ScalarFiltersAreThoseOfTheFormat) {
  std::mt19937 rng(1);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Name(c));
    Row row(c.n), up(c.n);
    Make(c, rng, row, up);
    const std::vector<int> x(row.data(), row.data() + c.n), above(up.data(), up.data() + c.n);
    for (uint8_t kind = pngfilter::Sub; kind <= pngfilter::Paeth; ++kind) {
      std::vector<uint8_t> got(c.n);
      pngfilter::ApplyScalar(kind, row.data(), up.data(), c.n, c.bpp, got.data());
      for (size_t i = 0; i < c.n; ++i) {
        ASSERT_EQ(got[i], ReferenceFilter(kind, x, above, i, c.bpp))
            << "filter " << int(kind) << " byte " << i;
      }
    }
  }
}

// libpng's rule: the least sum of the filtered bytes as signed values; on a
// tie the earlier of None, Sub, Up, Average, Paeth. Each shape above makes
// one filter's sum 0 (or least), so every kind is chosen somewhere.
TEST(PngFilter, ScalarChoiceIsTheLeastSumEarliestOnATie) {
  std::mt19937 rng(2);
  std::set<int> chosen;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Name(c));
    Row row(c.n), up(c.n);
    Make(c, rng, row, up);
    const std::vector<int> x(row.data(), row.data() + c.n), above(up.data(), up.data() + c.n);
    uint64_t best = ~0ull;
    int want = -1;
    for (uint8_t kind = pngfilter::None; kind <= pngfilter::Paeth; ++kind) {
      uint64_t sum = 0;
      for (size_t i = 0; i < c.n; ++i) {
        const int v = static_cast<int8_t>(ReferenceFilter(kind, x, above, i, c.bpp));
        sum += static_cast<uint64_t>(std::abs(v));
      }
      if (sum < best) {
        best = sum;
        want = kind;
      }
    }
    const int got = pngfilter::ChooseScalar(row.data(), up.data(), c.n, c.bpp);
    EXPECT_EQ(got, want);
    chosen.insert(got);
  }
  EXPECT_EQ(chosen.size(), 5u) << "not every filter kind was chosen by some case";
}

TEST(PngFilter, SimdGivesTheScalarBytes) {
  if (!pngfilter::Simd()) GTEST_SKIP() << "this build has no SIMD filters";
  std::mt19937 rng(3);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Name(c));
    Row row(c.n), up(c.n);
    Make(c, rng, row, up);
    EXPECT_EQ(pngfilter::Choose(row.data(), up.data(), c.n, c.bpp),
              pngfilter::ChooseScalar(row.data(), up.data(), c.n, c.bpp));
    for (uint8_t kind = pngfilter::Sub; kind <= pngfilter::Paeth; ++kind) {
      std::vector<uint8_t> simd(c.n + 16, 0xA5), scalar(c.n + 16, 0xA5);
      pngfilter::Apply(kind, row.data(), up.data(), c.n, c.bpp, simd.data());
      pngfilter::ApplyScalar(kind, row.data(), up.data(), c.n, c.bpp, scalar.data());
      ASSERT_EQ(simd, scalar) << "filter " << int(kind); // the bytes past n untouched too
    }
  }
}

// Every triple of neighbours of few values, the Paeth predictor's ties
// among them, sixteen to a block and at every place in a block.
TEST(PngFilter, SimdPaethOnEveryTieOfSmallValues) {
  if (!pngfilter::Simd()) GTEST_SKIP() << "this build has no SIMD filters";
  const int values[] = {0, 1, 2, 127, 128, 254, 255};
  std::vector<uint8_t> xs, ups;
  for (int a : values) {
    for (int b : values) {
      for (int c : values) {
        // bpp 1: the left neighbour is the byte before, the upper-left the
        // byte before in the row above.
        xs.insert(xs.end(), {static_cast<uint8_t>(a), static_cast<uint8_t>(b ^ c)});
        ups.insert(ups.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(b)});
      }
    }
  }
  Row row(xs.size()), up(ups.size());
  for (size_t i = 0; i < xs.size(); ++i) { // not std::copy: GCC 12 at -O3 warns wrongly there
    row[i] = xs[i];
    up[i] = ups[i];
  }
  for (size_t shift = 0; shift < 16; ++shift) {
    const size_t n = xs.size() - shift;
    std::vector<uint8_t> simd(n), scalar(n);
    pngfilter::Apply(pngfilter::Paeth, row.data() + shift, up.data() + shift, n, 1, simd.data());
    pngfilter::ApplyScalar(pngfilter::Paeth, row.data() + shift, up.data() + shift, n, 1,
                           scalar.data());
    ASSERT_EQ(simd, scalar) << "shift " << shift;
  }
}

} // namespace
