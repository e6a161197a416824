// ImgDecodeLine: the record grammar, the refill rule and its thresholds,
// records across the 8,192-byte boundary, the end of the file and records
// that do not fit.
#include "img/img_decode.h"
#include "img_read_support.h"
#include "support/failure_rows.h"

namespace {

// Fill byte for the destination before each call. Written() strips it from the end, so an expected
// output must not itself end in 0xEE or its last bytes would be lost from the comparison.
constexpr uint8_t Unwritten = 0xEE;

const Report ReadFailed = rows::DecodeRead;
const Report FileEnded = rows::DecodeFileEnded;
const Report Overrun = rows::DecodeOverrun;
const Report PatternTooLong = rows::DecodePatternTooLong;

// Decodes scan lines from a file of records as the reader does: state reset,
// one first read of 8,192 bytes, then ImgDecodeLine on a destination of
// exactly destinationBytes (so a stray write is caught).
class Decoder {
public:
  // The decoder keeps its place in global variables, so each Decoder sets them back to the start
  // of a file. Two live Decoders would overwrite each other's position.
  Decoder(const TempDir& dir, const Bytes& records) : readBuffer_(ReadBufferBytes, 0) {
    file_ = OpenForRead(dir.Write("d.img", records));
    readBufferPos = 0;
    planeLineFill = 0;
    replicationCount = 1;
    // This read happens before a test arms a fault on Read, so the first faulted call is the first
    // refill inside ImgDecodeLine. An empty file simply gives a fill of 0.
    readBufferFill = static_cast<uint16_t>(_lread(file_, readBuffer_.data(), ReadBufferDataBytes));
  }
  ~Decoder() { CloseFile(file_); }

  int32_t Line(Bytes* out, uint16_t planeLineBytes, uint8_t planes, uint16_t pattern,
               uint32_t destinationBytes) {
    // Refilled on each call, so bytes from an earlier line cannot pass for output of this one.
    out->assign(destinationBytes, Unwritten);
    return ImgDecodeLine(file_, out->data(), readBuffer_.data(), planeLineBytes, planes, pattern,
                         destinationBytes);
  }

private:
  HFILE file_;
  Bytes readBuffer_;
};

// Bytes actually written: the destination up to its last written byte.
Bytes Written(const Bytes& out) {
  // Looks from the end only: a gap of unwritten bytes in the middle stays in the result and fails
  // the comparison.
  size_t end = out.size();
  while (end > 0 && out[end - 1] == Unwritten) --end;
  return Bytes(out.begin(), out.begin() + static_cast<long>(end));
}

struct GrammarCase {
  const char* name;
  uint16_t planeLineBytes;
  uint8_t planes;
  uint16_t pattern;
  Bytes records;
  Bytes written;
  // readBufferPos after the call, which shows how many record bytes were taken, including those
  // that produce no output.
  uint16_t positionAfter;
  uint16_t replication;
};

class GrammarTest : public PluginTest, public ::testing::WithParamInterface<GrammarCase> {};

TEST_P(GrammarTest, DecodesOneScanLine) {
  const GrammarCase& c = GetParam();
  TempDir dir;
  // Trailing solid runs that must stay unread.
  Bytes file = c.records;
  // Each 0x7F is a run of 127 zero bytes, more than the 64-byte destination holds, so reading even
  // one record too many ends in an overrun report instead of passing unnoticed.
  file.insert(file.end(), 16, 0x7F);
  Decoder decoder(dir, file);
  Bytes out;
  // Success returns the number of planes, even when the plane lines are empty; a failed call
  // returns 0.
  EXPECT_EQ(decoder.Line(&out, c.planeLineBytes, c.planes, c.pattern, 64), c.planes);
  EXPECT_EQ(Written(out), c.written);
  EXPECT_EQ(readBufferPos, c.positionAfter);
  EXPECT_EQ(replicationCount, c.replication);
  EXPECT_TRUE(Reports().empty());
}

// A byte with its top bit set writes that many 0xFF bytes (0x85 gives five), and one from 0x01 to
// 0x7F writes zeros. 0x80 n copies n bytes, 0x00 n repeats the next pattern bytes n times, and
// 0x00 0x00 0xFF n sets the replication count. A pattern run of count 0 still consumes its
// pattern: 00 00 12 34 82 leaves the position at 5. In the two-plane overrun, 0x86 writes six
// bytes for a 4-byte line, so the second plane's four zeros start at offset 6. A pattern length of
// 65535 does no harm until a pattern run uses it.
INSTANTIATE_TEST_SUITE_P(
    Records, GrammarTest,
    ::testing::Values(
        GrammarCase{"SolidFillsTheLine", 5, 1, 1, {0x85}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 1},
        GrammarCase{"SolidZeroAndInk", 6, 1, 1, {0x03, 0x83}, {0, 0, 0, 0xFF, 0xFF, 0xFF}, 2, 1},
        GrammarCase{"PatternRun",
                    6,
                    1,
                    2,
                    {0x00, 0x03, 0xAA, 0x55},
                    {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55},
                    4,
                    1},
        GrammarCase{
            "PatternRunOfCount0", 2, 1, 2, {0x00, 0x00, 0x12, 0x34, 0x82}, {0xFF, 0xFF}, 5, 1},
        GrammarCase{"Replication", 2, 1, 1, {0x00, 0x00, 0xFF, 0x03, 0x82}, {0xFF, 0xFF}, 5, 3},
        GrammarCase{"ReplicationOf0", 1, 1, 1, {0x00, 0x00, 0xFF, 0x00, 0x81}, {0xFF}, 5, 0},
        GrammarCase{"LastReplicationCounts",
                    1,
                    1,
                    1,
                    Concat({Replicate(5), Replicate(9), {0x81}}),
                    {0xFF},
                    9,
                    9},
        GrammarCase{"BitString", 3, 1, 1, {0x80, 0x03, 0x01, 0x02, 0x03}, {1, 2, 3}, 5, 1},
        GrammarCase{"EmptyBitString", 2, 1, 1, {0x80, 0x00, 0x81, 0x01}, {0xFF, 0x00}, 4, 1},
        GrammarCase{"OverrunStaysAndShiftsTheNextPlane",
                    4,
                    2,
                    1,
                    {0x86, 0x04},
                    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
                    2,
                    1},
        GrammarCase{"FourPlanesInARow",
                    2,
                    4,
                    1,
                    {0x81, 0x01, 0x82, 0x02, 0x80, 0x02, 0x11, 0x22},
                    {0xFF, 0, 0xFF, 0xFF, 0, 0, 0x11, 0x22},
                    8,
                    1},
        GrammarCase{"EmptyPlaneLinesReadNothing", 0, 3, 1, {0x81}, {}, 0, 1},
        GrammarCase{"PatternLength0", 1, 1, 0, {0x00, 0x05, 0x81}, {0xFF}, 3, 1},
        GrammarCase{"HugePatternLengthWithoutPatternRuns",
                    3,
                    1,
                    65535,
                    {0x80, 0x02, 0x01, 0x02, 0x81},
                    {0x01, 0x02, 0xFF},
                    5,
                    1}),
    [](const auto& p) { return std::string(p.param.name); });

struct FaultyCase {
  const char* name;
  uint16_t planeLineBytes;
  uint8_t planes;
  uint16_t pattern;
  // Both the size of the vector and the limit passed to the decoder. It is kept apart from the
  // plane line length so that a record can break one limit without the other.
  uint32_t destinationBytes;
  Bytes records;
  Report report;
};

class FaultyRecordTest : public PluginTest, public ::testing::WithParamInterface<FaultyCase> {};

TEST_P(FaultyRecordTest, EndsTheCallWithItsReport) {
  const FaultyCase& c = GetParam();
  TempDir dir;
  // Nothing is appended to the records here, because several cases depend on the file ending in
  // the middle of one.
  Decoder decoder(dir, c.records);
  Bytes out;
  EXPECT_EQ(decoder.Line(&out, c.planeLineBytes, c.planes, c.pattern, c.destinationBytes), 0);
  EXPECT_EQ(Reports(), std::vector<Report>{c.report});
  // Even after a failure the position must not lie beyond the bytes that were read.
  EXPECT_LE(readBufferPos, readBufferFill);
}

// The overruns sit just past their limits. In the later plane, 0x9E writes 30 bytes and 0x83 asks
// for 3 more, 33 in a destination of 32. Nine repeats of 8,190 bytes make 73,710, which fits the
// 200,000-byte destination but not a 16-bit fill. 516 runs of 127 bytes reach 65,532, still short
// of the line's 65,535, so the 517th is taken and would reach 65,659. A pattern of 8,191 bytes
// plus its 2-byte head is 8,193, one more than the read buffer can hold.
INSTANTIATE_TEST_SUITE_P(
    Records, FaultyRecordTest,
    ::testing::Values(
        FaultyCase{"EmptyFile", 1, 1, 1, 18, {}, FileEnded},
        FaultyCase{"EndsAfterARun", 4, 1, 1, 18, {0x82}, FileEnded},
        FaultyCase{"EndsInTheSecondPlane", 1, 4, 1, 24, {0x81, 0x01}, FileEnded},
        FaultyCase{"BitStringHeadCut", 2, 1, 1, 18, {0x81, 0x80}, FileEnded},
        FaultyCase{"BitStringBodyCut", 3, 1, 1, 18, {0x80, 0x03, 0x01, 0x02}, FileEnded},
        FaultyCase{"PatternHeadCut", 2, 1, 1, 18, {0x00}, FileEnded},
        FaultyCase{"PatternBodyCut", 4, 1, 3, 18, {0x00, 0x02, 0x01, 0x02}, FileEnded},
        FaultyCase{"ReplicationCut", 1, 1, 1, 18, {0x00, 0x00, 0xFF}, FileEnded},
        FaultyCase{"EmptyPatternRunAtTheEnd", 1, 1, 0, 18, {0x00, 0x00}, FileEnded},
        FaultyCase{"SolidPastTheBuffer", 1, 1, 1, 18, {0x7F}, Overrun},
        FaultyCase{"SolidPastTheBufferInALaterPlane", 2, 4, 1, 32, {0x9E, 0x83}, Overrun},
        FaultyCase{"BitStringPastTheBuffer", 1, 1, 1, 18, Concat({{0x80, 0x13}, Bytes(19, 0xAB)}),
                   Overrun},
        FaultyCase{"PatternPastTheBuffer", 1, 1, 2, 18, {0x00, 0xFF, 0x01, 0x02}, Overrun},
        FaultyCase{"PatternRunPastThe16BitFill", 65535, 1, 8190, 200000,
                   Concat({{0x00, 0x09}, Bytes(8190, 0x5A)}), Overrun},
        // Long enough for the records before to be taken many at a time.
        FaultyCase{"SolidPastThe16BitFillAfterManyRuns", 65535, 1, 1, 200000,
                   Concat({Bytes(517, 0xFF), Bytes(40, 0x81)}), Overrun},
        FaultyCase{"BitStringPastTheBufferAfterManyRuns", 200, 1, 1, 150,
                   Concat({Bytes(149, 0x81), {0x80, 0x02, 0x01, 0x02}, Bytes(40, 0x81)}), Overrun},
        FaultyCase{"PatternLongerThanTheReadBuffer", 4, 1, 8191, 18,
                   Concat({{0x00, 0x01}, Bytes(8191, 0x11)}), PatternTooLong},
        FaultyCase{"PatternLength65535", 4, 1, 65535, 18, {0x00, 0x01, 0x11}, PatternTooLong}),
    [](const auto& p) { return std::string(p.param.name); });

class DecodeTest : public PluginTest {
protected:
  // A member, so it outlives the Decoder local to each test, which closes its file first.
  TempDir dir_;
};

// A refill finds nothing more to read here, yet the byte in hand is a complete record and must
// still be decoded rather than reported as the end of the file.
TEST_F(DecodeTest, OneSolidRunAtTheVeryEndIsWhole) {
  Decoder decoder(dir_, {0x81});
  Bytes out;
  EXPECT_EQ(decoder.Line(&out, 1, 1, 1, 18), 1);
  EXPECT_EQ(Written(out), (Bytes{0xFF}));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DecodeTest, APatternRunOfExactlyTheBufferIsRead) {
  // P + 2 = 8,192: the whole buffer is one record.
  Bytes pattern(8190);
  // Varied bytes make a shifted or repeated piece visible. The last one is 8189 * 7 = 57,323, cut
  // to 0xEB, so Written() does not strip it.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
  Decoder decoder(dir_, Concat({{0x00, 0x01}, pattern}));
  Bytes out;
  EXPECT_EQ(decoder.Line(&out, 8190, 1, 8190, 2 * 8190 + 16), 1);
  EXPECT_EQ(Written(out), pattern);
}

TEST_F(DecodeTest, AFailedRefillIsReportedAtEachRefillPoint) {
  // Before a record, within a pattern run, within a bit string.
  const Bytes filler(8188, 0x01);
  // The 8,188 filler bytes and the first four bytes of a tail make up the first read of 8,192; the
  // rest of each tail has to come from a refill.
  const Bytes tails[] = {{0x81, 0x81, 0x81, 0x81, 0x81},
                         {0x01, 0x01, 0x00, 0x01, 0xAA, 0xBB, 0x81},
                         {0x01, 0x01, 0x80, 0x03, 1, 2, 3}};
  for (const Bytes& tail : tails) {
    ClearReports();
    Decoder decoder(dir_, Concat({filler, tail}));
    standin::FailNth(standin::Call::Read, 1);
    Bytes out;
    // The line is longer than what the first read can produce, so the call cannot finish before it
    // meets the failing refill.
    EXPECT_EQ(decoder.Line(&out, 8200, 1, 2, 16416), 0);
    EXPECT_EQ(Reports(), std::vector<Report>{ReadFailed});
    standin::ClearFaults();
  }
}

TEST_F(DecodeTest, ShortReadsAreNoFailureAndNoEnd) {
  // Every refill comes back with one byte only: the records still come whole.
  Bytes records = Concat({Bytes(8190, 0x01), Replicate(4), BitString({9, 8, 7}), {0x82}});
  Decoder decoder(dir_, records);
  // The records are 8190 + 4 + 5 + 1 = 8,200 bytes, so 8 remain after the first read. One byte at
  // a time, that takes eight refills; arming twelve covers them with some to spare.
  for (uint32_t nth = 1; nth <= 12; ++nth) standin::ShortNth(standin::Call::Read, nth, 1);
  Bytes out;
  EXPECT_EQ(decoder.Line(&out, 8190 + 5, 1, 1, 16416), 1);
  const Bytes expected = Concat({Bytes(8190, 0x00), {9, 8, 7, 0xFF, 0xFF}});
  EXPECT_EQ(Written(out), expected);
  EXPECT_EQ(replicationCount, 4);
  EXPECT_TRUE(Reports().empty());
}

// Where the refill happens tells whether its threshold includes equality:
// a refill moves the unread tail to offset 0, so the position after the next
// record is small only when the refill came before the record.
struct ThresholdCase {
  const char* name;
  Bytes record; // placed so that exactly its own length remains unread
  uint16_t pattern;
  // Bytes the record writes. It is 0 for the replication record and for the pattern run, whose
  // count is 0.
  uint16_t produces;
};

class ThresholdTest : public PluginTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, RefillsWhenExactlyTheRecordRemains) {
  const ThresholdCase& c = GetParam();
  TempDir dir;
  // Makes the record end exactly where the first read ends. The 8-byte bit string, for example,
  // starts at 8,184.
  const size_t filler = ReadBufferDataBytes - c.record.size();
  // Unused padding after the last record keeps later refills away.
  Decoder decoder(dir, Concat({Bytes(filler, 0x01), c.record, {0x81}, Bytes(16, 0x7F)}));
  Bytes out;
  // The final 1 is for the 0x81 behind the record, which has to come from the refill. For the bit
  // string this gives 8184 + 6 + 1 = 8,191.
  const auto length = static_cast<uint16_t>(filler + c.produces + 1);
  ASSERT_EQ(decoder.Line(&out, length, 1, c.pattern, 32000), 1);
  // The refill moved the record to offset 0, and the record and the 0x81 were then read from
  // there. Had the refill come after the record, the position would be 1.
  EXPECT_EQ(readBufferPos, c.record.size() + 1);
  EXPECT_EQ(out[length - 1], 0xFF);
  // The constructor's read and one refill.
  EXPECT_EQ(standin::CallCount(standin::Call::Read), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, ThresholdTest,
    ::testing::Values(ThresholdCase{"FourBytesBeforeAReplicationRecord", Replicate(2), 1, 0},
                      ThresholdCase{"BitString", BitString({1, 2, 3, 4, 5, 6}), 1, 6},
                      ThresholdCase{"PatternRun", {0x00, 0x00, 0x01, 0x02, 0x03, 0x04}, 4, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DecodeTest, RecordsAcrossTheBufferBoundaryComeOutWhole) {
  struct Straddler {
    Bytes record;
    uint16_t pattern;
    Bytes produces;
  };
  const Straddler straddlers[] = {
      {BitString({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{0x00, 0x03, 0xA1, 0xB2, 0xC3}, 3, {0xA1, 0xB2, 0xC3, 0xA1, 0xB2, 0xC3, 0xA1, 0xB2, 0xC3}},
      {Concat({Replicate(7), {0x83}}), 3, {0xFF, 0xFF, 0xFF}},
  };
  for (const Straddler& s : straddlers) {
    // Moves the record over the boundary one byte at a time. The 12-byte bit string ends exactly
    // at 8,192 with a filler of 8,180, has its two head bytes split at 8,191, and begins behind
    // the boundary from 8,192 on.
    for (size_t filler = 8180; filler <= 8196; ++filler) {
      // Two scan lines: the filler line, then the straddling record's line.
      Decoder decoder(dir_, Concat({Bytes(filler, 0x01), s.record, {0x01}}));
      Bytes first, second;
      // The length equals the filler, so this call stops just before the record, and the next call
      // goes on from the position left in the globals.
      ASSERT_EQ(decoder.Line(&first, static_cast<uint16_t>(filler), 1, s.pattern, 16416), 1);
      const auto length = static_cast<uint16_t>(s.produces.size());
      // The line is exactly what the record produces, so the 0x01 behind it must stay unread;
      // taking it would add a zero byte to the output.
      ASSERT_EQ(decoder.Line(&second, length, 1, s.pattern, length + 16u), 1) << filler;
      EXPECT_EQ(Written(second), s.produces) << filler;
    }
  }
  EXPECT_TRUE(Reports().empty());
}

} // namespace
