// vxImgFileRead: the lines and LineProc arguments of each data type,
// replication, stopping, every failure row, and the records it refuses.
#include "img_read_support.h"
#include "support/failure_rows.h"

#include <unistd.h>

namespace {

// Rows of the shared failure table under short names. A buffer's allocation and its lock report
// the same row, so one name serves both.
const Report ReadBufferMemory = rows::ReadBufferAlloc;
const Report PlaneBufferMemory = rows::PlaneBufferAlloc;
const Report LineBufferMemory = rows::LineBufferAlloc;
const Report FirstReadFailed = rows::FirstRead;
const Report ReplicationPastEnd = rows::ReplicationPastEnd;
const Report RecordNotLocked = rows::ReadRecordLock;
const Report UnknownDataType = rows::ReadUnknownDataType;
const Report Dimensions = rows::ReadDimensions;
const Report Layout = rows::ReadLayout;
const Report SeekFailed = rows::ReadSeek;
const Report DecodeReadFailed = rows::DecodeRead;
const Report FileEnded = rows::DecodeFileEnded;

// A 16-colour scan line of width 16 whose pixel i has index (i + shift) % 16.
Bytes ColourLine(uint32_t shift) {
  // Plane 0 holds the lowest bit of each index. For shift 0 the planes are 0x55 0x55, 0x33 0x33,
  // 0x0F 0x0F and 0x00 0xFF. For shift 1 the first pixel has index 1 and the last wraps round to
  // 0.
  Bytes records;
  for (uint32_t plane = 0; plane < 4; ++plane) {
    Bytes bytes(2, 0);
    for (uint32_t i = 0; i < 16; ++i) {
      if ((((i + shift) % 16) >> plane) & 1) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    records = Concat({records, BitString(bytes)});
  }
  return records;
}

// The pixels that ColourLine(shift) must decode to. The two functions have to use the same
// formula.
Bytes ColourPixels(uint32_t shift) {
  Bytes pixels;
  for (uint32_t i = 0; i < 16; ++i) pixels.push_back(static_cast<uint8_t>((i + shift) % 16));
  return pixels;
}

class ReadTest : public PluginTest {
protected:
  TempDir dir_;
};

TEST_F(ReadTest, BlackAndWhiteLinesAndTheLineProcArguments) {
  // 10 pixels: 2 plane bytes a line; the host gets them inverted.
  const Bytes file = ImgFile8(1, 1, 10, 3, Concat({BitString({0xC0, 0x40}), {0x82}, {0x02}}));
  LineLog log;
  // An answer other than 1 shows that the read returns what LineProc said, not a fixed success
  // value.
  log.answer = 7;
  const ReadOutcome out = ProbeAndRead(dir_, file, log);
  EXPECT_EQ(out.result, 7);
  ASSERT_EQ(out.calls.size(), 3u);
  const Bytes lines[] = {{0x3F, 0xBF}, {0x00, 0x00}, {0xFF, 0xFF}};
  // Each call has flag 1, the first adds 4 and the last adds 2. An image of a single line
  // therefore gets 7, as in the next test.
  const int32_t flags[] = {5, 1, 3};
  for (int32_t i = 0; i < 3; ++i) {
    const LineCall& call = out.calls[static_cast<size_t>(i)];
    EXPECT_EQ(call.zero, 0);
    EXPECT_EQ(call.line, i);
    EXPECT_EQ(call.width, 10);
    EXPECT_EQ(call.one, 1);
    EXPECT_EQ(call.cell, &LinePointerCell);
    EXPECT_EQ(call.flags, flags[i]);
    EXPECT_EQ(call.minusOne, -1);
    EXPECT_EQ(call.seven, 7);
    // All lines arrive in the same buffer, so a line's contents last only until the next call and
    // a receiver must copy what it wants to keep.
    EXPECT_EQ(call.buffer, out.calls[0].buffer);
    EXPECT_EQ(call.bytes, lines[i]) << i;
  }
  EXPECT_TRUE(out.reports.empty());
}

// Each plane gives one bit of the index, the first plane the lowest. In column 1 only planes 0 and
// 3 have their top bit set, so pixel 8 is 1 + 8 = 9 and pixel 9 is 0. The six bits after them lie
// beyond the width and give no pixels.
TEST_F(ReadTest, SixteenColourLinesHoldOneIndexAPixel) {
  // Column 0 gives 0..7, column 1's two leftmost pixels 9 and 0.
  const Bytes records = Concat({BitString({0x55, 0x80}), BitString({0x33, 0x00}),
                                BitString({0x0F, 0x00}), BitString({0x00, 0x80})});
  const ReadOutcome out = ProbeAndRead(dir_, ImgFile8(4, 1, 10, 1, records));
  EXPECT_EQ(out.result, 1);
  ASSERT_EQ(out.calls.size(), 1u);
  EXPECT_EQ(out.calls[0].flags, 7);
  EXPECT_EQ(out.calls[0].bytes, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 9, 0}));
  EXPECT_NE(out.record.palette, 0u) << "a complete read keeps the palette";
  EXPECT_TRUE(out.paletteLiveAfter);
}

// If the 9-word file were read from byte 16, its ninth word, 0x00 0x01, would start a pattern run
// and take 0x82 as the pattern, giving 0x7D as the first host byte instead of 0x00.
TEST_F(ReadTest, DataBeginsAtByte16Or18) {
  // The 9th word of an 8-word header is data; a 9-word header's is not.
  const ReadOutcome eight = ProbeAndRead(dir_, ImgFile8(1, 1, 16, 1, {0x81, 0x01}));
  EXPECT_EQ(Pixels(eight), (Bytes{0x00, 0xFF}));
  const ReadOutcome nine =
      ProbeAndRead(dir_, ImgFile({1, 9, 1, 1, 85, 85, 16, 1, 0x0001}, {0x82, 0x81, 0x01}));
  EXPECT_EQ(Pixels(nine), (Bytes{0x00, 0x00}));
}

// Without the seek the records would be read from wherever the file stands
// (the probe leaves it at byte 18, inside an 8-word header's data).
TEST_F(ReadTest, AFailedSeekEndsTheRead) {
  // One 0x81 would fill the line. The second brings the file to the 18 bytes the probe needs.
  const Bytes file = ImgFile8(1, 1, 8, 1, {0x81, 0x81});
  const ReadOutcome out =
      ProbeAndRead(dir_, file, {}, {}, [] { standin::FailNth(standin::Call::Seek, 1); });
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(Pixels(out).empty());
  EXPECT_EQ(Reports(), std::vector<Report>{SeekFailed});
}

// Through a handle that cannot seek (a pipe) the reader cannot know where
// the stream stands: after the probe of a 9-word header it stands at the
// data, but a host may have read on since, or an 8-word header's first data
// bytes are gone. It ends the read at the seek, for either header, before
// reading anything.
TEST_F(ReadTest, AHandleThatCannotSeekEndsTheRead) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"9 words, black and white", ImgFile({1, 9, 1, 1, 85, 85, 8, 2, 1}, {0x81, 0x01})},
      {"9 words, 16 colours", ImgFile({1, 9, 4, 1, 85, 85, 8, 1, 1}, {0x81, 0x01, 0x81, 0x01})},
      {"8 words", ImgFile8(1, 1, 8, 2, {0x81, 0x01})},
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The whole file is written before anyone reads, which works in a single thread only because
    // these few bytes fit into the pipe's buffer.
    ASSERT_EQ(::write(ends[1], c.file.data(), c.file.size()), static_cast<ssize_t>(c.file.size()));
    ::close(ends[1]);
    // This test calls the two entry points directly, since a pipe has no path to open and the
    // probe and the read must share one stream.
    const intptr_t probe = vxImgGetFileData(ends[0], 0, 0, 0);
    ASSERT_GT(probe, 0) << c.name << ": the probe reads a pipe";
    const auto record = static_cast<HGLOBAL>(probe);
    // Reports and counts are cleared after the probe, whose nine reads would otherwise hide
    // whether the reader read anything.
    ClearReports();
    standin::ResetCounts();
    LineLog log;
    // The callback gets only a buffer, so the log has to be told how many bytes one host line
    // holds.
    log.lineBytes = HostLineBytes(Snapshot(record).imgDataType, Snapshot(record).width);
    EXPECT_EQ(vxImgFileRead(ends[0], 0, record, reinterpret_cast<intptr_t>(&log), CollectLine, 0),
              0)
        << c.name;
    EXPECT_TRUE(log.calls.empty()) << c.name;
    EXPECT_EQ(standin::CallCount(standin::Call::Read), 0u) << c.name;
    EXPECT_EQ(Reports(), std::vector<Report>{SeekFailed}) << c.name;
    // The 16-colour case is the one that tests this, as a black and white record has no palette to
    // begin with.
    EXPECT_EQ(Snapshot(record).palette, 0u) << c.name << ": a failed read keeps no palette";
    // A failed read does not free the record. It still belongs to the caller.
    DiscardRecord(record);
    ::close(ends[0]);
  }
}

struct ReplicationCase {
  const char* name;
  uint16_t height;
  Bytes records; // one plane byte a line (width 8)
  std::vector<int32_t> lines;
  std::vector<int32_t> flags;
  Bytes bytes; // host bytes, one a call
  int32_t result;
  std::vector<Report> reports;
};

class ReplicationTest : public ReadTest, public ::testing::WithParamInterface<ReplicationCase> {};

TEST_P(ReplicationTest, HandsEachScanLineOverAsOftenAsItsCountSays) {
  const ReplicationCase& c = GetParam();
  // At width 8 and one plane each line is one byte, so the collected pixels line up with the calls
  // one to one.
  const ReadOutcome out = ProbeAndRead(dir_, ImgFile8(1, 1, 8, c.height, c.records));
  std::vector<int32_t> lines, flags;
  for (const LineCall& call : out.calls) {
    lines.push_back(call.line);
    flags.push_back(call.flags);
    EXPECT_EQ(call.buffer, out.calls[0].buffer);
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(flags, c.flags);
  EXPECT_EQ(Pixels(out), c.bytes);
  EXPECT_EQ(out.result, c.result);
  EXPECT_EQ(out.reports, c.reports);
}

// Plane bytes: 0x01 gives host 0xFF, 0x81 host 0x00; BitString({x}) host ~x.
INSTANTIATE_TEST_SUITE_P(
    Counts, ReplicationTest,
    ::testing::Values(
        ReplicationCase{"Count3First",
                        5,
                        Concat({Replicate(3), BitString({0x0F}), BitString({0x01}), {0x81}}),
                        {0, 1, 2, 3, 4},
                        {5, 1, 1, 1, 3},
                        {0xF0, 0xF0, 0xF0, 0xFE, 0x00},
                        1,
                        {}},
        ReplicationCase{"Count1",
                        2,
                        Concat({Replicate(1), {0x01}, {0x81}}),
                        {0, 1},
                        {5, 3},
                        {0xFF, 0x00},
                        1,
                        {}},
        ReplicationCase{"Count0HandsOverUnderNoNumber",
                        2,
                        Concat({Replicate(0), {0x81}, {0x01}, BitString({0x3C})}),
                        {0, 1},
                        {5, 3},
                        {0xFF, 0xC3},
                        1,
                        {}},
        ReplicationCase{"Count3WhenLine3IsNext",
                        5,
                        Concat({{0x01, 0x01, 0x01}, Replicate(3), {0x81}}),
                        {0, 1, 2},
                        {5, 1, 1},
                        {0xFF, 0xFF, 0xFF},
                        0,
                        {ReplicationPastEnd}},
        ReplicationCase{"CountOverTheHeight",
                        2,
                        Concat({Replicate(3), {0x81}}),
                        {},
                        {},
                        {},
                        0,
                        {ReplicationPastEnd}},
        ReplicationCase{"Count255ToTheLastLine",
                        256,
                        Concat({{0x81}, Replicate(255), {0x01}}),
                        [] {
                          // One plain line and one replicated 255 times give 256 lines, numbered 0
                          // to 255 without a gap.
                          std::vector<int32_t> v(256);
                          for (int32_t i = 0; i < 256; ++i) v[static_cast<size_t>(i)] = i;
                          return v;
                        }(),
                        [] {
                          std::vector<int32_t> v(256, 1);
                          v[0] = 5;
                          v[255] = 3;
                          return v;
                        }(),
                        Concat({{0x00}, Bytes(255, 0xFF)}),
                        1,
                        {}},
        ReplicationCase{"FileEndsInTheLastLine",
                        3,
                        {0x01, 0x01},
                        {0, 1},
                        {5, 1},
                        {0xFF, 0xFF},
                        0,
                        {FileEnded}}),
    [](const auto& p) { return std::string(p.param.name); });

// stopAfterCalls is the number of calls answered normally before stopAnswer is given, and -1 means
// that never happens. A value of 4 therefore gives five calls in all.
struct StopCase {
  const char* name;
  uint16_t height;
  int32_t stopAfterCalls;
  int32_t stopAnswer;
  size_t calls;
  int32_t result;
  bool paletteKept;
};

class StopTest : public ReadTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, LineProcResultEndsTheRead) {
  const StopCase& c = GetParam();
  Bytes records;
  // Each line is shifted by its own number, so a skipped, repeated or swapped line shows up in its
  // pixels.
  for (uint32_t line = 0; line < c.height; ++line) records = Concat({records, ColourLine(line)});
  LineLog log;
  log.answer = 3;
  log.stopAfterCalls = c.stopAfterCalls;
  log.stopAnswer = c.stopAnswer;
  // Unused bytes after the image keep short headers away from the probe.
  records = Concat({records, Bytes(4, 0x7F)});
  const ReadOutcome out = ProbeAndRead(dir_, ImgFile8(4, 1, 16, c.height, records), log);
  EXPECT_EQ(out.result, c.result);
  ASSERT_EQ(out.calls.size(), c.calls);
  for (size_t i = 0; i < out.calls.size(); ++i) {
    EXPECT_EQ(out.calls[i].bytes, ColourPixels(static_cast<uint32_t>(i))) << i;
  }
  // The field and the palette must agree: a read that does not succeed deletes the palette and
  // also clears the handle, so the record never points at a dead one.
  EXPECT_EQ(out.record.palette != 0, c.paletteKept);
  EXPECT_EQ(out.paletteLiveAfter, c.paletteKept);
  // A stop asked for by LineProc is not an error, so it is not reported, not even for -1.
  EXPECT_TRUE(out.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Results, StopTest,
                         ::testing::Values(StopCase{"AllLines", 6, -1, 0, 6, 3, true},
                                           StopCase{"ZeroAtLine4", 6, 4, 0, 5, 0, false},
                                           StopCase{"MinusOneAtLine0", 6, 0, -1, 1, -1, false},
                                           StopCase{"PositiveAtTheEnd", 2, 1, 9, 2, 9, true},
                                           StopCase{"Height0", 0, -1, 0, 0, 0, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// calls is the number of lines handed over before the fault strikes.
struct ReadFaultCase {
  const char* name;
  standin::Call call;
  uint32_t nth;
  std::vector<Report> reports;
  size_t calls;
};

class ReadFaultTest : public ReadTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ReadFaultTest, ReportsReturns0AndDeletesThePalette) {
  const ReadFaultCase& c = GetParam();
  // Two lines, so that a fault after the first can be told from one before any line.
  const Bytes file = ImgFile8(4, 1, 16, 2, Concat({ColourLine(0), ColourLine(1)}));
  const ReadOutcome out =
      ProbeAndRead(dir_, file, {}, {}, [&] { standin::FailNth(c.call, c.nth); });
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.reports, c.reports);
  EXPECT_EQ(out.calls.size(), c.calls);
  // When the record cannot be locked, the reader cannot reach the palette field, so the handle
  // stays as it was. In the other rows it must be cleared.
  EXPECT_EQ(out.record.palette,
            c.call == standin::Call::GlobalLock && c.nth == 1 ? out.paletteBefore : 0u);
  // The fixture checks that no buffer, lock or palette is left.
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadFaultTest,
    ::testing::Values(
        ReadFaultCase{"ReadBufferAlloc", standin::Call::GlobalAlloc, 1, {ReadBufferMemory}, 0},
        ReadFaultCase{"PlaneBufferAlloc", standin::Call::GlobalAlloc, 2, {PlaneBufferMemory}, 0},
        ReadFaultCase{"LineBufferAlloc", standin::Call::GlobalAlloc, 3, {LineBufferMemory}, 0},
        ReadFaultCase{"RecordLock", standin::Call::GlobalLock, 1, {RecordNotLocked}, 0},
        ReadFaultCase{"ReadBufferLock", standin::Call::GlobalLock, 2, {ReadBufferMemory}, 0},
        ReadFaultCase{"PlaneBufferLock", standin::Call::GlobalLock, 3, {PlaneBufferMemory}, 0},
        ReadFaultCase{"LineBufferLock", standin::Call::GlobalLock, 4, {LineBufferMemory}, 0},
        ReadFaultCase{"FirstRead", standin::Call::Read, 1, {FirstReadFailed}, 0},
        ReadFaultCase{"RefillInTheDecoder", standin::Call::Read, 2, {DecodeReadFailed}, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReadTest, AReadThatSaysItGaveMoreThanAskedIsAFailedRead) {
  // A count beyond the bytes asked for cannot be bytes in the buffer: the
  // first read and a refill in the decoder are refused as failed reads,
  // with nothing left behind.
  const struct {
    uint32_t nth;
    Report report;
    size_t calls;
  } cases[] = {{1, FirstReadFailed, 0}, {2, DecodeReadFailed, 1}};
  const Bytes file = ImgFile8(4, 1, 16, 2, Concat({ColourLine(0), ColourLine(1)}));
  for (const auto& c : cases) {
    // Adding 0x10000 leaves the low 16 bits of the count unchanged, so a check that looked only at
    // those would miss it.
    for (uint32_t extra : {1u, 0x10000u}) {
      SCOPED_TRACE("read " + std::to_string(c.nth) + ", " + std::to_string(extra) + " more");
      ClearReports();
      const ReadOutcome out =
          ProbeAndRead(dir_, file, {}, {}, [&] { standin::OverReadNth(c.nth, extra); });
      EXPECT_EQ(out.result, 0);
      EXPECT_EQ(out.reports, std::vector<Report>{c.report});
      EXPECT_EQ(out.calls.size(), c.calls);
      // Disarms the fault before the next round sets its own.
      standin::ClearFaults();
    }
  }
}

TEST_F(ReadTest, TheRecordLockFailureTouchesNoPalette) {
  // Without the record the palette cannot be reached: the host keeps it.
  const Bytes file = ImgFile8(4, 1, 16, 1, ColourLine(0));
  const ReadOutcome out =
      ProbeAndRead(dir_, file, {}, {}, [] { standin::FailNth(standin::Call::GlobalLock, 1); });
  EXPECT_TRUE(out.paletteLiveAfter);
}

// edit changes the record between the probe and the read, as a host could. This reaches data types
// and layouts that the probe never produces.
struct HostRecordCase {
  const char* name;
  RecordEdit edit;
  std::vector<Report> reports;
  int32_t result;
};

class HostRecordTest : public ReadTest, public ::testing::WithParamInterface<HostRecordCase> {};

// The record is judged by itself before any buffer is requested, so its sizes are checked before
// they decide an allocation. A refusal still counts as a failed read and takes the palette with
// it.
TEST_P(HostRecordTest, RefusesWhatNoPathCanReadBeforeAllocating) {
  const HostRecordCase& c = GetParam();
  const Bytes file = ImgFile8(4, 1, 16, 1, Concat({ColourLine(0), Bytes(64, 0x7F)}));
  const ReadOutcome out = ProbeAndRead(dir_, file, {}, c.edit);
  EXPECT_EQ(out.result, c.result);
  EXPECT_EQ(out.reports, c.reports);
  if (c.result == 0) {
    EXPECT_EQ(standin::CallCount(standin::Call::GlobalAlloc), 0u);
    EXPECT_TRUE(out.calls.empty());
    EXPECT_EQ(out.record.palette, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, HostRecordTest,
    ::testing::Values(
        HostRecordCase{"HiColor", [](FileData& d) { d.imgDataType = 16; }, {UnknownDataType}, 0},
        HostRecordCase{"Type99", [](FileData& d) { d.imgDataType = 99; }, {UnknownDataType}, 0},
        HostRecordCase{
            "SixteenColoursIn1Plane", [](FileData& d) { d.imgPlanes = 1; }, {UnknownDataType}, 0},
        HostRecordCase{"WidthNegative", [](FileData& d) { d.width = -1; }, {Dimensions}, 0},
        HostRecordCase{"Width65536", [](FileData& d) { d.width = 65536; }, {Dimensions}, 0},
        HostRecordCase{"Height65536", [](FileData& d) { d.height = 65536; }, {Dimensions}, 0},
        HostRecordCase{"HeightNegative", [](FileData& d) { d.height = -5; }, {Dimensions}, 0},
        HostRecordCase{"BuffersPast32Bits",
                       [](FileData& d) {
                         // 65535 planes of 65535 bytes make 4,294,836,225 bytes, more than a
                         // signed 32-bit count can hold.
                         d.imgDataType = 64;
                         d.imgPlanes = 65535;
                         d.imgPlaneLineBytes = 65535;
                       },
                       {Layout},
                       0},
        HostRecordCase{"MonoLineWiderThanTheBuffer",
                       [](FileData& d) {
                         // A line of 1000 pixels needs 125 bytes, but the record promises one
                         // plane line of 1 byte.
                         d.imgDataType = 64;
                         d.imgPlanes = 1;
                         d.imgPlaneLineBytes = 1;
                         d.width = 1000;
                       },
                       {Layout},
                       0},
        HostRecordCase{"FourPlanesPastTheBuffer",
                       [](FileData& d) {
                         // 100 pixels need 13 bytes in each plane, and the record gives 2.
                         d.imgPlanes = 4;
                         d.imgPlaneLineBytes = 2;
                         d.width = 100;
                       },
                       {Layout},
                       0},
        HostRecordCase{"EightBitAsTheWriterRecordsIt",
                       [](FileData& d) {
                         // The image is 16 pixels wide and takes a byte per pixel, so its plane
                         // line would have to be 16 bytes, not 2.
                         d.imgDataType = 4;
                         d.imgPlanes = 8;
                         d.imgPlaneLineBytes = 2; // (width + 7) / 8, not the width
                       },
                       {Layout},
                       0},
        HostRecordCase{"TrueColourAsTheWriterRecordsIt",
                       [](FileData& d) {
                         // The reader takes the plane line as one colour component, 16 bytes at
                         // this width. 48 counts all three components together.
                         d.imgDataType = 2;
                         d.imgPlanes = 1;
                         d.imgPlaneLineBytes = 48; // 3 x width
                       },
                       {Layout},
                       0},
        HostRecordCase{"TrueColourWithTooFewPlanesForItsBuffers",
                       [](FileData& d) {
                         // 17 is rounded up to an even 18 pixels, and three bytes for each make
                         // the 54.
                         d.imgDataType = 2;
                         d.imgPlanes = 1;
                         d.width = 17; // 52-byte buffers, 54 bytes interleaved
                         d.imgPlaneLineBytes = 18;
                       },
                       {Layout},
                       0},
        HostRecordCase{"EightBitInTheLineBuffer",
                       [](FileData& d) {
                         // Here the plane line is as long as the image is wide, 16 bytes, so this
                         // is the one record in the list that is read through.
                         d.imgDataType = 32;
                         d.imgPlanes = 8;
                         d.imgPlaneLineBytes = 16;
                       },
                       {},
                       1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReadTest, EightBitLinesAreThePlaneLines) {
  // The file is written with 4 planes because the probe refuses 8, and the record is edited
  // afterwards. 0x86 is a solid run of six 0xFF bytes, the whole second line.
  const Bytes file = ImgFile8(4, 1, 6, 2, Concat({BitString({1, 2, 3, 4, 5, 6}), {0x86}}));
  const ReadOutcome out = ProbeAndRead(dir_, file, {}, [](FileData& d) {
    d.imgDataType = 4;
    d.imgPlanes = 8;
    d.imgPlaneLineBytes = 6;
  });
  EXPECT_EQ(out.result, 1);
  // Unlike black and white lines, these bytes reach the host without being inverted.
  EXPECT_EQ(Pixels(out), Concat({{1, 2, 3, 4, 5, 6}, Bytes(6, 0xFF)}));
}

TEST_F(ReadTest, TrueColourInterleavesEvenWidthPixels) {
  // Width 5: evenWidth 6, three component lines of 6 bytes, 18 bytes a line.
  const Bytes file =
      ImgFile8(4, 1, 5, 1,
               Concat({BitString({1, 2, 3, 4, 5, 6}), BitString({11, 12, 13, 14, 15, 16}),
                       BitString({21, 22, 23, 24, 25, 26})}));
  const ReadOutcome out = ProbeAndRead(dir_, file, {}, [](FileData& d) {
    d.imgDataType = 2;
    // Two planes give buffers large enough for the 18 interleaved bytes. With 1 plane they can be
    // too small, as a case above shows.
    d.imgPlanes = 2;
    d.imgPlaneLineBytes = 6;
  });
  EXPECT_EQ(out.result, 1);
  ASSERT_EQ(out.calls.size(), 1u);
  // The host is told the true width of 5, although the buffer holds six pixels.
  EXPECT_EQ(out.calls[0].width, 5);
  // One byte is taken from each component line in turn. The last three, 6, 16 and 26, are the
  // sixth pixel, which exists only because the width is rounded up.
  EXPECT_EQ(out.calls[0].bytes,
            (Bytes{1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24, 5, 15, 25, 6, 16, 26}));
}

} // namespace
