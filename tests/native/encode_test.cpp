// The scan-line encoder: the records it chooses, its splits and limits, and
// on many lines that a reference decoder gives every line back within the
// 2n + 1 bound.
#include "img/img_encode.h"
#include "img_write_host.h"
#include "imgcodec/img_records.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

Bytes Encode(const Bytes& line) {
  // Exactly the bound, so a write past it is caught by the sanitizers.
  Bytes out(imgrec::EncodeBound(static_cast<uint32_t>(line.size())));
  // ImgEncodeLine returns the number of bytes it wrote. That count is checked against the buffer
  // before the resize, because a larger count would make resize pad the result with zeros and hide
  // the overrun.
  uint32_t n = ImgEncodeLine(out.data(), line.data(), static_cast<uint32_t>(line.size()));
  EXPECT_LE(n, out.size());
  out.resize(n);
  return out;
}

// Decodes one line of count bytes. The cursor starts just past an 18-byte blank header and has to
// finish exactly at the end of the stream, so a surplus record fails here even when the decoded
// bytes are right.
Bytes Decode(const Bytes& records, size_t count) {
  Bytes stream(18, 0); // DecodeByteLine reads after a header
  stream.insert(stream.end(), records.begin(), records.end());
  size_t at = 18;
  Bytes line = DecodeByteLine(stream, at, count);
  EXPECT_EQ(at, stream.size()) << "records left over";
  return line;
}

Bytes Repeat(size_t n, uint8_t value) { return Bytes(n, value); }
// Both ends are included. The counter is wider than a byte, so last = 255 still ends the loop, and
// larger values wrap: 256 is stored as 0 and 300 as 44.
Bytes Range(uint32_t first, uint32_t last) {
  Bytes bytes;
  for (uint32_t v = first; v <= last; ++v) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct EncodeCase {
  // Becomes part of the test name, so it must be unique and hold only letters and digits.
  std::string name;
  Bytes input;
  Bytes output;
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

// Decodes the expected bytes from the table rather than the encoder's own output, so a mistake in
// a hand-written row shows up separately from a mistake in the encoder.
TEST_P(EncodeTable, ChoosesTheRecords) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(Encode(c.input), c.output);
  EXPECT_EQ(Decode(c.output, c.input.size()), c.input);
}

// The rows show four record forms: 0x01 to 0x7F is a run of that many zeros, 0x80 plus a count is
// a run of 0xFF, 0x00 n v repeats v n times, and 0x80 n is followed by n literal bytes. Runs stop
// at 127 and literals at 255. One byte left over from a run becomes a literal and can join what
// follows: 128 bytes of 0x07 and then 0x01 end in 80 02 07 01.
INSTANTIATE_TEST_SUITE_P(
    Records, EncodeTable,
    ::testing::Values(EncodeCase{"Single", {0x05}, {0x80, 0x01, 0x05}},
                      EncodeCase{"SingleZero", {0x00}, {0x80, 0x01, 0x00}},
                      EncodeCase{"SingleFF", {0xFF}, {0x80, 0x01, 0xFF}},
                      EncodeCase{"TwoUnlike", {0x01, 0x02}, {0x80, 0x02, 0x01, 0x02}},
                      EncodeCase{"TwoEqual", {0x01, 0x01}, {0x00, 0x02, 0x01}},
                      EncodeCase{"ZeroRun", Repeat(4, 0x00), {0x04}},
                      EncodeCase{"InkRun", Repeat(5, 0xFF), {0x85}},
                      EncodeCase{"PatternRun", Repeat(5, 0x07), {0x00, 0x05, 0x07}},
                      EncodeCase{"PairSplitsStretch",
                                 {0x01, 0x02, 0x02, 0x03},
                                 {0x80, 0x01, 0x01, 0x00, 0x02, 0x02, 0x80, 0x01, 0x03}},
                      EncodeCase{"Zero127", Repeat(127, 0x00), {0x7F}},
                      EncodeCase{"Zero128", Repeat(128, 0x00), {0x7F, 0x80, 0x01, 0x00}},
                      EncodeCase{"Zero130", Repeat(130, 0x00), {0x7F, 0x03}},
                      EncodeCase{"Zero254", Repeat(254, 0x00), {0x7F, 0x7F}},
                      EncodeCase{"Zero255", Repeat(255, 0x00), {0x7F, 0x7F, 0x80, 0x01, 0x00}},
                      EncodeCase{"Ink128", Repeat(128, 0xFF), {0xFF, 0x80, 0x01, 0xFF}},
                      EncodeCase{"Pattern127", Repeat(127, 0x07), {0x00, 0x7F, 0x07}},
                      EncodeCase{"Pattern128Then01",
                                 Cat({Repeat(128, 0x07), {0x01}}),
                                 {0x00, 0x7F, 0x07, 0x80, 0x02, 0x07, 0x01}},
                      EncodeCase{"Literal255", Range(1, 255), Cat({{0x80, 0xFF}, Range(1, 255)})},
                      EncodeCase{"Literal256", Cat({Range(1, 255), {0x01}}),
                                 Cat({{0x80, 0xFF}, Range(1, 255), {0x80, 0x01, 0x01}})},
                      EncodeCase{"Literal254ThenPair", Cat({Range(1, 254), {0x09, 0x09}}),
                                 Cat({{0x80, 0xFE}, Range(1, 254), {0x00, 0x02, 0x09}})},
                      EncodeCase{"RunThenUnlike",
                                 {0x00, 0x00, 0x05, 0xFF, 0xFF},
                                 {0x02, 0x80, 0x01, 0x05, 0x82}}),
    [](const ::testing::TestParamInfo<EncodeCase>& c) { return c.param.name; });

TEST(Encode, ThreeHundredUnlikeBytesAreTwoBitStrings) {
  Bytes line;
  // Odd places hold 0x11 and even ones 0x22 to 0x28, so no two neighbours match and no run can
  // form.
  for (int i = 0; i < 300; ++i) line.push_back(static_cast<uint8_t>(i % 2 ? 0x11 : 0x22 + i % 7));
  for (size_t i = 1; i < line.size(); ++i) ASSERT_NE(line[i], line[i - 1]);
  Bytes out = Encode(line);
  // 300 splits into 255 + 45, each with a two-byte head: 257 + 47 = 304. The second head therefore
  // starts at offset 257.
  ASSERT_EQ(out.size(), 304u);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[257], 0x80);
  EXPECT_EQ(out[258], 45);
  EXPECT_EQ(Decode(out, line.size()), line);
}

// x y y x y y ... x: one-byte bit strings between pattern runs of two.
Bytes WorstCase(size_t n) {
  Bytes line(n);
  for (size_t i = 0; i < n; ++i) line[i] = i % 3 == 0 ? 0x11 : 0x22;
  return line;
}

TEST(Encode, WorstCaseReachesTheBound) {
  for (size_t n : {1u, 4u, 7u, 100u, 32767u, 32770u, 65536u, 196603u}) {
    // The bound is reached only when the line ends on a lone x. For n = 4, x yy x costs 3 + 3 + 3
    // = 9 bytes.
    ASSERT_EQ(n % 3, 1u);
    Bytes line = WorstCase(n);
    Bytes out = Encode(line);
    EXPECT_EQ(out.size(), 2 * n + 1) << n;
    EXPECT_EQ(Decode(out, n), line) << n;
  }
  // Other lengths stay at 2n.
  for (size_t n : {3u, 5u, 32768u, 196605u}) {
    // With n = 3, x yy costs 6. With n = 5, the last x and y share one literal, giving 3 + 3 + 4 =
    // 10.
    Bytes out = Encode(WorstCase(n));
    EXPECT_EQ(out.size(), 2 * n) << n;
  }
}

TEST(Encode, WideLinesDoNotWrap) {
  // Counts past 16 bits: a literal line and a run line of 3 x 65,535 bytes.
  const size_t n = 3 * 65535;
  Bytes literal(n);
  // Neighbours differ by 7, or by 8 where i crosses a multiple of 256, so the line holds no runs.
  for (size_t i = 0; i < n; ++i) literal[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  for (size_t i = 1; i < n; ++i) {
    if (literal[i] == literal[i - 1]) literal[i] ^= 0x40;
  }
  Bytes out = Encode(literal);
  EXPECT_EQ(Decode(out, n), literal);
  // One two-byte head for each 255 literals, rounded up: 771 heads here.
  EXPECT_EQ(out.size(), n + 2 * ((n + 254) / 255));

  Bytes blank = Repeat(n, 0x00);
  out = Encode(blank);
  // One byte for each run of up to 127 zeros. A remainder of 1 would cost a three-byte literal
  // instead of one byte, hence the extra 2. Here the remainder is 9, so the size is 1549.
  EXPECT_EQ(out.size(), (n + 126) / 127 + (n % 127 == 1 ? 2 : 0));
  EXPECT_EQ(Decode(out, n), blank);
}

TEST(Encode, RandomLinesComeBackExactlyWithinTheBound) {
  // The fixed seed produces the same lines on every run, so a reported round number can be
  // reproduced.
  std::mt19937 random(20261222);
  // Small alphabets make runs and pairs; the full one makes literals.
  const Bytes alphabets[] = {{0x00, 0xFF}, {0x00, 0x07}, {0x07, 0x09, 0xFF}, {}};
  for (int round = 0; round < 3000; ++round) {
    size_t n = 1 + random() % (round % 10 == 0 ? 2000 : 300);
    // The empty alphabet stands for all 256 byte values.
    const Bytes& alphabet = alphabets[round % 4];
    Bytes line(n);
    size_t i = 0;
    while (i < n) {
      uint8_t value =
          alphabet.empty() ? static_cast<uint8_t>(random()) : alphabet[random() % alphabet.size()];
      // About one draw in four is repeated up to 300 times, long enough to force splits at 127.
      // The inner loop cuts the repeat off at the end of the line.
      size_t repeat = random() % 4 == 0 ? 1 + random() % 300 : 1;
      for (size_t k = 0; k < repeat && i < n; ++k) line[i++] = value;
    }
    Bytes out = Encode(line);
    ASSERT_LE(out.size(), 2 * n + 1) << "round " << round;
    ASSERT_EQ(Decode(out, n), line) << "round " << round;
  }
  // A few long lines past 16-bit counts.
  for (size_t n : {65535u, 65536u, 131071u, 196605u}) {
    Bytes line(n);
    // About half the bytes come out zero, which mixes short zero runs with literals and pattern
    // runs.
    for (size_t i = 0; i < n; ++i) line[i] = random() % 3 ? static_cast<uint8_t>(random() % 4) : 0;
    Bytes out = Encode(line);
    ASSERT_LE(out.size(), 2 * n + 1);
    ASSERT_EQ(Decode(out, n), line);
  }
}

TEST(Encode, SourceIsNotChanged) {
  // Covers literals, a long zero run and alternating short records in a single line.
  Bytes line = Cat({Range(1, 300), Repeat(200, 0), WorstCase(10)});
  const Bytes copy = line;
  Encode(line);
  EXPECT_EQ(line, copy);
}

} // namespace
