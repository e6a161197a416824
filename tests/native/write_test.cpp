// The writer: header words, LineProc calls, replication records, the four
// line paths, palette mapping, the refusals, every failure row and the
// completed record.
#include "img/img_header.h"
#include "img/img_write_lines.h"
#include "img_write_host.h"
#include "plugin/exports.h"
#include "support/failure_rows.h"
#include "support/plugin_test.h"

#include <cstring>
#include <string>

namespace {

using standin::Call;

// Holds what one write left behind: the status, the file read back after it was closed, and a copy
// of the record's bytes taken before the block was freed. The length of the record copy shows
// whether the writer grew the block: 753 bytes after a completed write, FileDataPublicSize when it
// was left alone.
struct Written {
  int32_t result;
  Bytes file;
  Bytes record; // the host's record after the call
};

// Base fixture for the writer's tests. A test fills a LineSource, calls WriteImage and checks the
// returned copies, so no handle or open file outlives the call.
class WriteTest : public PluginTest {
protected:
  // Runs one complete write the way a host does: makes the record, opens the file, passes the
  // address of the LineSource as the context for ServeLine, and cleans up. The source also
  // collects the line calls, so the caller must keep it alive and can inspect source.calls
  // afterwards.
  Written WriteImage(const RecordFields& fields, LineSource& source, bool armFaults = false) {
    HGLOBAL record = MakeHostRecord(fields);
    std::string path = dir_.Path("out.img");
    HFILE file = OpenForWrite(path);
    // Faults are armed only once the record and the file exist, so the calls made by this setup
    // can't be hit and the nth call means the nth one inside the write.
    if (armFaults) arm_();
    int32_t result = vxImgFileWrite(file, record, reinterpret_cast<intptr_t>(&source), ServeLine);
    // Faults must be off before the file is closed and read back, or one that did not fire during
    // the write could break these helper steps instead.
    standin::ClearFaults();
    CloseFile(file);
    // The file is read after closing and the record before GlobalFree; swapping either pair would
    // read unfinished or freed data.
    Written written{result, ReadFileBytes(path), RecordBytes(record)};
    // Checked after every write that goes through here, failing ones included, so each error path
    // of the writer has to unlock the record as well.
    EXPECT_EQ(standin::LockCount(record), 0u) << "record left locked";
    GlobalFree(record);
    return written;
  }

  TempDir dir_;
  // Sets up the faults for the next write. It does nothing by default, runs only when WriteImage
  // gets armFaults = true, and stays in place until a test assigns another.
  std::function<void()> arm_ = [] {};
};

// Returns the bytes after the header, which is nine 16-bit words or 18 bytes. A file of 18 bytes
// or fewer gives an empty result, which keeps the begin iterator from passing the end.
Bytes Data(const Written& written) {
  return written.file.size() > 18 ? Bytes(written.file.begin() + 18, written.file.end()) : Bytes{};
}

// ---------------------------------------------------------------------------
// Header words and record completion by data type.

struct TypeCase {
  const char* name;
  int32_t dataType;
  int32_t bitsPerPixel;
  uint16_t planes, patternLength, colourModel;
  // Bytes one scan line takes before packing. Bit planes need (10 + 7) / 8 = 2 bytes each; the
  // colour types store three components of 10 bytes, so 30.
  uint16_t planeLineBytes; // for width 10
};

class WriteTypes : public WriteTest, public ::testing::WithParamInterface<TypeCase> {};

// Checks that the header words and the private fields of the record agree, since both describe the
// same image.
TEST_P(WriteTypes, HeaderAndPrivateFields) {
  const TypeCase& c = GetParam();
  LineSource source;
  // A host line is bitsPerPixel x ((width + 7) / 8) bytes, and width 10 makes 2 groups of 8
  // pixels. At 24 bits that is 48 bytes, of which the pixels fill only 30.
  source.lines = {Bytes(static_cast<size_t>(c.bitsPerPixel) * 2, 0)};
  // The two resolutions differ so that swapped axes would show: 254,000,000 / 720,000 = 352.8
  // gives 353, and 254,000,000 / 3,000,000 = 84.7 gives 85.
  Written w = WriteImage({c.dataType, c.bitsPerPixel, 10, 1, 720000, 3000000}, source);
  ASSERT_EQ(w.result, 1);
  EXPECT_TRUE(Reports().empty());
  ASSERT_GT(w.file.size(), 18u);
  // The second word is the header's own length counted in words: 9 words are the 18 bytes that
  // imgDataOffset must also report.
  const uint16_t expected[9] = {1, 9, c.planes, c.patternLength, 353, 85, 10, 1, c.colourModel};
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(HeaderWord(w.file, i), expected[i]) << "word " << i;
  // This has to be an ASSERT: the memcpy below reads sizeof record bytes from the vector and must
  // not run on a shorter one.
  ASSERT_EQ(w.record.size(), 753u);
  FileData record;
  std::memcpy(&record, w.record.data(), sizeof record);
  EXPECT_EQ(record.imgPlanes, c.planes);
  EXPECT_EQ(record.imgPatternLength, c.patternLength);
  EXPECT_EQ(record.imgPixelWidth, 353);
  EXPECT_EQ(record.imgPixelHeight, 85);
  EXPECT_EQ(record.imgDataType, c.dataType);
  EXPECT_EQ(record.imgPlaneLineBytes, c.planeLineBytes);
  EXPECT_EQ(record.imgWritten, 1);
  EXPECT_EQ(record.imgDataOffset, 18);
  EXPECT_EQ(record.privateSize, 17);
  EXPECT_EQ(record.readable, 1);
  EXPECT_EQ(record.hostLong580, 2);
  EXPECT_EQ(record.hostLong616, 0);
  EXPECT_EQ(record.hostLong648, 0);
  EXPECT_EQ(record.hostLong652, 0);
}

// Types are given as plain numbers, so the table ties each number to its layout. HiColor has
// 16-bit pixels in the host's line but the same 3-byte pattern and 30-byte line as Rgb24, because
// its pixels are split into three 8-bit components on the way out.
INSTANTIATE_TEST_SUITE_P(DataTypes, WriteTypes,
                         ::testing::Values(TypeCase{"Rgb24", 2, 24, 1, 3, 3, 30},
                                           TypeCase{"HiColor", 16, 16, 1, 3, 3, 30},
                                           TypeCase{"EightBit", 4, 8, 8, 1, 1, 2},
                                           TypeCase{"EightBitAlt", 32, 8, 8, 1, 1, 2},
                                           TypeCase{"Indexed16", 8, 8, 4, 1, 1, 2},
                                           TypeCase{"BlackWhite", 64, 1, 1, 1, 1, 2}),
                         [](const ::testing::TestParamInfo<TypeCase>& p) { return p.param.name; });

// The public part of the record belongs to the host. Apart from the six fields listed in the
// lambda, a completed write must leave it byte for byte as it was.
TEST_F(WriteTest, CompletedRecordKeepsEveryOtherPublicByte) {
  RecordFields fields{DataType8Bit, 8, 3, 2};
  // A second record made from the same fields gives the bytes from before the write, because
  // WriteImage makes its own record and returns only the state afterwards.
  HGLOBAL original = MakeHostRecord(fields);
  const Bytes before = RecordBytes(original);
  GlobalFree(original);
  LineSource source;
  source.lines = {{1, 2, 3, 4, 5, 6, 7, 8}};
  Written w = WriteImage(fields, source);
  ASSERT_EQ(w.result, 1);
  ASSERT_EQ(w.record.size(), 753u);
  // Tells whether a byte offset falls in one of the public fields the writer fills in. Each is 4
  // bytes wide, so a field at offset f covers f to f + 3. A new field set by the writer must be
  // added here.
  auto named = [](size_t at) {
    for (size_t field : {offsetof(FileData, readable), offsetof(FileData, hostLong580),
                         offsetof(FileData, hostLong616), offsetof(FileData, hostLong648),
                         offsetof(FileData, hostLong652), offsetof(FileData, privateSize)}) {
      if (at >= field && at < field + 4) return true;
    }
    return false;
  };
  // Stops at FileDataPublicSize because the original has no bytes beyond it; the private tail
  // exists only in the grown record.
  for (size_t i = 0; i < FileDataPublicSize; ++i) {
    if (!named(i)) {
      EXPECT_EQ(w.record[i], before[i]) << "public byte " << i;
    }
  }
}

// The call returns only a status, so the host could not learn of a new handle. The block therefore
// has to grow behind the old one, and stay movable and unlocked. The test does without WriteImage
// because that frees the record before the handle can be examined.
TEST_F(WriteTest, GrowsTheRecordBehindTheHostsHandle) {
  HGLOBAL record = MakeHostRecord({DataTypeBlackWhite, 1, 8, 1});
  LineSource source;
  source.lines = {{0x0F}};
  HFILE file = OpenForWrite(dir_.Path("a.img"));
  ASSERT_EQ(vxImgFileWrite(file, record, reinterpret_cast<intptr_t>(&source), ServeLine), 1);
  CloseFile(file);
  EXPECT_TRUE(standin::IsLiveBlock(record));
  EXPECT_TRUE(standin::IsMoveable(record));
  EXPECT_EQ(GlobalSize(record), 753u);
  EXPECT_EQ(standin::LockCount(record), 0u);
  GlobalFree(record);
}

// ---------------------------------------------------------------------------
// Pixel sizes from resolutions.

struct ResolutionCase {
  // The pixel size word is 254,000,000 / resolution rounded to a whole number, of which the header
  // and the record keep the low 16 bits.
  int32_t resolution;
  uint16_t word;
};

class WriteResolutions : public WriteTest, public ::testing::WithParamInterface<ResolutionCase> {};

// Writes the image twice, with the tested resolution first on the horizontal and then on the
// vertical axis. The other axis has 1,000,000, which gives 254, so mixed-up axes show in every
// case but 1,000,000 itself.
TEST_P(WriteResolutions, PixelSizeWords) {
  const ResolutionCase& c = GetParam();
  LineSource source;
  source.lines = {{0x00}};
  Written w = WriteImage({DataTypeBlackWhite, 1, 8, 1, c.resolution, 1000000}, source);
  ASSERT_EQ(w.result, 1);
  EXPECT_EQ(HeaderWord(w.file, 4), c.word);
  EXPECT_EQ(HeaderWord(w.file, 5), 254);
  FileData record;
  std::memcpy(&record, w.record.data(), sizeof record);
  EXPECT_EQ(record.imgPixelWidth, c.word);
  // The same value on the other axis.
  w = WriteImage({DataTypeBlackWhite, 1, 8, 1, 1000000, c.resolution}, source);
  EXPECT_EQ(HeaderWord(w.file, 4), 254);
  EXPECT_EQ(HeaderWord(w.file, 5), c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, WriteResolutions,
    ::testing::Values(ResolutionCase{720000, 353}, ResolutionCase{960000, 265},
                      ResolutionCase{1000000, 254}, ResolutionCase{3000000, 85},
                      ResolutionCase{2988235, 85}, ResolutionCase{254000000, 1},
                      ResolutionCase{508000000, 1}, ResolutionCase{508000001, 0},
                      ResolutionCase{INT32_MAX, 0}, ResolutionCase{3876, 65531}, // 65,531 fits
                      ResolutionCase{3875, 12},       // 65,548: low 16 bits
                      ResolutionCase{1, 48000},       // 254,000,000: low 16 bits
                      ResolutionCase{-720000, 65184}, // -352
                      ResolutionCase{INT32_MIN, 0},
                      ResolutionCase{0, 372})); // no resolution: the GEM screen pixel

// ---------------------------------------------------------------------------
// LineProc calls.

TEST_F(WriteTest, LineCallsCarryIndexWidthAndFlags) {
  // The flags combine as bits: 1 is set in each call, 4 marks the first line and 2 the last. A
  // single line has all three, 7; three lines give 5, 1, 3. Height 0 still requests one line, with
  // 5: it is the first, but no line counts as the last.
  struct Case {
    int32_t height;
    std::vector<int32_t> flags;
  };
  for (const Case& c : {Case{0, {5}}, Case{1, {7}}, Case{2, {5, 3}}, Case{3, {5, 1, 3}}}) {
    LineSource source;
    // The two lines differ because equal neighbours would be folded, and the check below expects
    // as many scan lines as the image has lines.
    source.lines = {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}};
    Written w = WriteImage({DataType8Bit, 8, 5, c.height}, source);
    EXPECT_EQ(w.result, 1) << c.height;
    const intptr_t context = reinterpret_cast<intptr_t>(&source);
    std::vector<LineCall> expected;
    for (size_t i = 0; i < c.flags.size(); ++i) {
      // The full list of calls is compared, so an extra call, a missing one or a changed order
      // fails as surely as a wrong argument does.
      expected.push_back({context, 0, static_cast<int32_t>(i), 5, 1, c.flags[i], -1, 7});
    }
    EXPECT_EQ(source.calls, expected) << "height " << c.height;
    // Height 0 writes the header only.
    if (c.height == 0) {
      // The one line requested at height 0 is fetched but must not reach the file.
      EXPECT_EQ(w.file.size(), 18u);
    }
    EXPECT_EQ(ReadScanLines(w.file, {5}).size(), static_cast<size_t>(c.height));
  }
  EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------------------
// Replication records.

struct ReplicationCase {
  const char* name;
  // An image of equal lines repeats an index here: {0, 0, 1} is line A twice, then B.
  std::vector<int> lines;                          // indices into the line set, one per image line
  std::vector<std::pair<uint32_t, int>> scanLines; // (count, line) as written
};

class WriteReplication : public WriteTest, public ::testing::WithParamInterface<ReplicationCase> {};

// 8-bit lines of width 3 in host lines of 8 bytes; C differs from A only
// past the last pixel.
const std::vector<Bytes> ReplicationLines = {
    {1, 2, 3, 0, 0, 0, 0, 0}, {4, 5, 6, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 9, 0, 0}};

// Checks that runs of equal neighbouring lines become one scan line with a count. Equality is
// judged on the whole host line: A and C share the pixels 1, 2, 3 but differ in byte 5, so they
// stay two scan lines with the same contents.
TEST_P(WriteReplication, FoldsEqualLines) {
  const ReplicationCase& c = GetParam();
  LineSource source;
  for (int id : c.lines) source.lines.push_back(ReplicationLines[static_cast<size_t>(id)]);
  Written w = WriteImage({DataType8Bit, 8, 3, static_cast<int32_t>(c.lines.size())}, source);
  ASSERT_EQ(w.result, 1);
  // Folding must not save calls: the writer has to see each line to compare it, and the host
  // expects to serve all of them in order.
  EXPECT_EQ(source.calls.size(), c.lines.size()) << "every line requested once";
  std::vector<ScanLine> scanLines = ReadScanLines(w.file, {3});
  ASSERT_EQ(scanLines.size(), c.scanLines.size());
  for (size_t i = 0; i < scanLines.size(); ++i) {
    const Bytes& line = ReplicationLines[static_cast<size_t>(c.scanLines[i].second)];
    EXPECT_EQ(scanLines[i].count, c.scanLines[i].first) << "scan line " << i;
    // Only the 3 pixel bytes are compared; the other 5 of the host line are padding that the file
    // does not carry.
    EXPECT_EQ(scanLines[i].byteLines[0], Bytes(line.begin(), line.begin() + 3)) << i;
  }
}

std::vector<int> Times(size_t n, int id) { return std::vector<int>(n, id); }

// The count is a single byte, so a run is cut at 255: 300 equal lines become 255 + 45, and 256
// become 255 + 1. Only neighbours are folded, which is why A, B, A stays three scan lines.
INSTANTIATE_TEST_SUITE_P(
    Runs, WriteReplication,
    ::testing::Values(ReplicationCase{"Two", Times(2, 0), {{2, 0}}},
                      ReplicationCase{"Max", Times(255, 0), {{255, 0}}},
                      ReplicationCase{"MaxPlusOne", Times(256, 0), {{255, 0}, {1, 0}}},
                      ReplicationCase{"ThreeHundred", Times(300, 0), {{255, 0}, {45, 0}}},
                      ReplicationCase{"AAB", {0, 0, 1}, {{2, 0}, {1, 1}}},
                      ReplicationCase{"ABB", {0, 1, 1}, {{1, 0}, {2, 1}}},
                      ReplicationCase{"ABA", {0, 1, 0}, {{1, 0}, {1, 1}, {1, 0}}},
                      ReplicationCase{"PastTheLastPixel", {0, 2}, {{1, 0}, {1, 2}}}),
    [](const ::testing::TestParamInfo<ReplicationCase>& p) { return p.param.name; });

TEST_F(WriteTest, TwoEqualLinesAreOneRecordAndOneLine) {
  LineSource source;
  source.lines = {{7, 7, 9, 0, 0, 0, 0, 0}};
  Written w = WriteImage({DataType8Bit, 8, 3, 2}, source);
  ASSERT_EQ(w.result, 1);
  // 00 00 FF 02 says that the next line stands for 2 lines. 00 02 07 repeats the one-byte pattern
  // 07 twice, and 80 01 09 is a literal run of one byte.
  EXPECT_EQ(Data(w), (Bytes{0x00, 0x00, 0xFF, 0x02, 0x00, 0x02, 0x07, 0x80, 0x01, 0x09}));
}

// ---------------------------------------------------------------------------
// The four paths, byte for byte.

struct PathCase {
  const char* name;
  RecordFields fields;
  // A full host line, including the padding up to a whole group of 8 pixels.
  Bytes line;
  // The expected file contents after the 18-byte header.
  Bytes data;
};

class WritePaths : public WriteTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(WritePaths, ScanLineBytes) {
  const PathCase& c = GetParam();
  LineSource source;
  source.lines = {c.line};
  PaletteRemapActive = 1; // a stale flag must not leak into this write
  Written w = WriteImage(c.fields, source);
  ASSERT_EQ(w.result, 1);
  // None of the cases has a palette, so the write must turn the flag off. It is a global that
  // outlives a write, and left at 1 it would apply the mapping of an earlier image.
  EXPECT_EQ(PaletteRemapActive, 0);
  EXPECT_EQ(Data(w), c.data);
  EXPECT_TRUE(Reports().empty());
}

// Indexed16Width10 shows the split into planes. Bit 0 of the indices 0 to 9 reads 01010101 01, or
// 55 40; bit 1 gives 33 00, bit 2 0F 00, and bit 3 is set only for 8 and 9, giving 00 C0. Each
// plane is a literal run, 80 02 and two bytes. In HiColorWidth2 both pixels have full blue, so
// that component is the solid run 82: two bytes of FF. BlackWhiteBlank inverts to zeros, and 03
// stands for three of them.
INSTANTIATE_TEST_SUITE_P(
    Paths, WritePaths,
    ::testing::Values(
        PathCase{"Indexed16Width10",
                 {DataTypeIndexed16, 8, 10, 1},
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0},
                 {0x80, 0x02, 0x55, 0x40, 0x80, 0x02, 0x33, 0x00, 0x80, 0x02, 0x0F, 0x00, 0x80,
                  0x02, 0x00, 0xC0}},
        // Pixels past the width count as index 0, whatever the host holds.
        PathCase{"Indexed16PastTheWidth",
                 {DataTypeIndexed16, 8, 9, 1},
                 {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
                 {0x80, 0x02, 0xFF, 0x80, 0x80, 0x02, 0xFF, 0x80, 0x80, 0x02, 0xFF, 0x80, 0x80,
                  0x02, 0xFF, 0x80}},
        PathCase{"Rgb24Width2",
                 {DataTypeRgb24, 24, 2, 1},
                 Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 {0x80, 0x02, 0x01, 0x04, 0x80, 0x02, 0x02, 0x05, 0x80, 0x02, 0x03, 0x06}},
        // 5-5-5 pixels: white and pure blue.
        PathCase{"HiColorWidth2",
                 {DataTypeHiColor, 16, 2, 1},
                 Bytes{0xFF, 0x7F, 0x1F, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 {0x80, 0x02, 0xFF, 0x00, 0x80, 0x02, 0xFF, 0x00, 0x82}},
        PathCase{"EightBit779",
                 {DataType8Bit, 8, 3, 1},
                 {7, 7, 9, 0, 0, 0, 0, 0},
                 {0x00, 0x02, 0x07, 0x80, 0x01, 0x09}},
        PathCase{"EightBitAlt",
                 {DataType8BitAlt, 8, 3, 1},
                 {7, 7, 9, 1, 1, 1, 1, 1},
                 {0x00, 0x02, 0x07, 0x80, 0x01, 0x09}},
        // Host lines have 0 = black; the file has 1 = ink.
        PathCase{"BlackWhiteWidth10",
                 {DataTypeBlackWhite, 1, 10, 1},
                 {0x00, 0x3F},
                 {0x80, 0x02, 0xFF, 0xC0}},
        PathCase{"BlackWhiteBlank", {DataTypeBlackWhite, 1, 24, 1}, {0xFF, 0xFF, 0xFF}, {0x03}},
        // A host line longer than the path reads (bitsPerPixel above need).
        PathCase{"Rgb24InWiderHostLine",
                 {DataTypeRgb24, 32, 1, 1},
                 Bytes{9, 8, 7, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 {0x80, 0x01, 0x09, 0x80, 0x01, 0x08, 0x80, 0x01, 0x07}}),
    [](const ::testing::TestParamInfo<PathCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Palette mapping.

HPALETTE MakePalette(const std::vector<PALETTEENTRY>& entries) {
  // A LOGPALETTE starts with two 16-bit words, version and entry count, followed by 4 bytes per
  // entry. Sixteen entries thus take 4 + 64 = 68 bytes.
  std::vector<uint8_t> block(4 + 4 * entries.size());
  auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = static_cast<WORD>(entries.size());
  std::memcpy(block.data() + 4, entries.data(), 4 * entries.size());
  // CreatePalette copies the entries, so the block may go away on return. The caller owns the
  // palette and must free it with DeleteObject.
  return CreatePalette(logical);
}

std::vector<PALETTEENTRY> Standard() {
  std::vector<PALETTEENTRY> entries;
  for (const StandardPaletteEntry& e : StandardPalette) entries.push_back({e.r, e.g, e.b, 0});
  return entries;
}

// The four planes of one line of indices, (width + 7) / 8 bytes each.
std::vector<Bytes> Planes(const Bytes& indices, size_t width) {
  // Plane k collects bit k of each index, with the leftmost pixel in the top bit. Index 5 at x = 1
  // sets 0x40 in byte 0 of planes 0 and 2. Bits past the width stay 0, as the writer must leave
  // them, and index bits above the lowest four are ignored.
  size_t groups = (width + 7) / 8;
  std::vector<Bytes> planes(4, Bytes(groups, 0));
  for (size_t x = 0; x < width; ++x) {
    for (int k = 0; k < 4; ++k) {
      if (indices[x] & (1 << k))
        planes[static_cast<size_t>(k)][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return planes;
}

struct PaletteCase {
  const char* name;
  std::vector<PALETTEENTRY> palette; // empty: no palette
  // Whether the write should end with mapping switched on; a palette whose colours match the
  // standard one needs none.
  bool active;
  // The standard index expected for each host index 0 to 15.
  std::vector<uint8_t> remap; // when active
};

std::vector<PALETTEENTRY> Reversed() {
  std::vector<PALETTEENTRY> entries = Standard();
  return std::vector<PALETTEENTRY>(entries.rbegin(), entries.rend());
}
// Puts greys that the standard palette lacks into entries 0 and 1, each equally far from two
// standard colours, so that the choice between equals is fixed: the lower index wins.
std::vector<PALETTEENTRY> Greys() {
  std::vector<PALETTEENTRY> entries = Standard();
  entries[0] = {160, 160, 160, 0};
  entries[1] = {64, 64, 64, 0};
  return entries;
}
std::vector<PALETTEENTRY> FirstStandard(size_t count) {
  std::vector<PALETTEENTRY> entries = Standard();
  entries.resize(count);
  return entries;
}
// Changes nothing but peFlags. The colours still match, so the writer must see this as the
// standard palette and leave mapping off.
std::vector<PALETTEENTRY> FlagsDiffer() {
  std::vector<PALETTEENTRY> entries = Standard();
  for (PALETTEENTRY& e : entries) e.peFlags = 1;
  return entries;
}

class WritePalettes : public WriteTest, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(WritePalettes, MapsOntoTheStandardPalette) {
  const PaletteCase& c = GetParam();
  HPALETTE palette = c.palette.empty() ? 0 : MakePalette(c.palette);
  Bytes line(16);
  // Each index occurs once, so the planes in the file reveal the whole mapping.
  for (uint8_t i = 0; i < 16; ++i) line[i] = i;
  LineSource source;
  source.lines = {line};
  // Starts the flag at the opposite of the expected value, so a write that never touched it would
  // fail in either direction.
  PaletteRemapActive = c.active ? 0 : 1;
  Written w = WriteImage({DataTypeIndexed16, 8, 16, 1, 720000, 720000, palette}, source);
  if (palette) DeleteObject(palette);
  ASSERT_EQ(w.result, 1);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(PaletteRemapActive, c.active ? 1 : 0);
  Bytes written = line;
  if (c.active) {
    // The table is a global like the flag, so it can still be read after the write.
    EXPECT_EQ(Bytes(PaletteRemap, PaletteRemap + 16), c.remap);
    written = c.remap;
  }
  // Sixteen pixels make 2 bytes in each of the four planes.
  std::vector<ScanLine> scanLines = ReadScanLines(w.file, {2, 2, 2, 2});
  ASSERT_EQ(scanLines.size(), 1u);
  EXPECT_EQ(scanLines[0].byteLines, Planes(written, 16));
}

// The distance is the sum of the differences in red, green and blue. In NearColours the grey 100
// is 3 x 28 = 84 from index 8 but 300 from black, so it becomes 8. Several host entries may share
// a target: entries 1 and 15 are both reds and both go to 1.
INSTANTIATE_TEST_SUITE_P(
    Palettes, WritePalettes,
    ::testing::Values(
        PaletteCase{"None", {}, false, {}}, PaletteCase{"Standard", Standard(), false, {}},
        PaletteCase{"FlagsIgnored", FlagsDiffer(), false, {}},
        PaletteCase{
            "Reversed", Reversed(), true, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        // 160 grey is 96 from both 7 and 8; 64 grey is 192 from 8 to 15.
        PaletteCase{
            "GreyTies", Greys(), true, {7, 8, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        // Entries the palette lacks are black.
        PaletteCase{"FourEntries",
                    FirstStandard(4),
                    true,
                    {0, 1, 2, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15}},
        PaletteCase{"NearColours",
                    {{250, 250, 250, 0},
                     {200, 10, 10, 0},
                     {100, 100, 100, 0},
                     {1, 1, 1, 0},
                     {0, 0, 100, 0},
                     {150, 150, 0, 0},
                     {0, 255, 200, 0},
                     {180, 190, 200, 0},
                     {127, 129, 128, 0},
                     {140, 0, 0, 0},
                     {0, 140, 0, 0},
                     {255, 255, 255, 0},
                     {0, 0, 0, 0},
                     {100, 0, 120, 0},
                     {0, 100, 120, 0},
                     {255, 0, 0, 0}},
                    true,
                    {0, 1, 8, 15, 12, 11, 6, 7, 8, 9, 10, 0, 15, 13, 14, 1}}),
    [](const ::testing::TestParamInfo<PaletteCase>& p) { return p.param.name; });

// The pending line is compared as the host delivered it. Entry 0 of Greys maps to 7 and entry 7 to
// itself, so the two lines end up as identical bytes yet stay separate scan lines; comparing after
// the mapping would give one with count 2.
TEST_F(WriteTest, LinesAreComparedBeforeMapping) {
  // Host indices 0 and 7 both map to 7: the lines still differ.
  HPALETTE palette = MakePalette(Greys());
  LineSource source;
  source.lines = {Bytes(8, 0), Bytes(8, 7)};
  Written w = WriteImage({DataTypeIndexed16, 8, 8, 2, 720000, 720000, palette}, source);
  DeleteObject(palette);
  ASSERT_EQ(w.result, 1);
  std::vector<ScanLine> scanLines = ReadScanLines(w.file, {1, 1, 1, 1});
  ASSERT_EQ(scanLines.size(), 2u);
  EXPECT_EQ(scanLines[0].count, 1u);
  EXPECT_EQ(scanLines[0].byteLines, scanLines[1].byteLines);
  EXPECT_EQ(scanLines[0].byteLines, Planes(Bytes(8, 7), 8));
}

// The table has 16 entries, so an index byte must be cut to four bits before the lookup. 0x2E
// becomes 14, which the reversed palette turns into 15 - 14 = 1; 0xFF becomes 15 and then 0.
TEST_F(WriteTest, IndicesAboveFifteenUseTheirLowFourBits) {
  Bytes line = {16, 17, 0x2E, 0xFF, 3, 0, 0, 0};
  const Bytes low = {0, 1, 14, 15, 3, 0, 0, 0};
  for (bool mapped : {false, true}) {
    HPALETTE palette = mapped ? MakePalette(Reversed()) : 0;
    LineSource source;
    source.lines = {line};
    Written w = WriteImage({DataTypeIndexed16, 8, 5, 1, 720000, 720000, palette}, source);
    if (palette) DeleteObject(palette);
    ASSERT_EQ(w.result, 1);
    Bytes expected = low;
    if (mapped) {
      for (uint8_t& index : expected) index = static_cast<uint8_t>(15 - index);
    }
    std::vector<ScanLine> scanLines = ReadScanLines(w.file, {1, 1, 1, 1});
    ASSERT_EQ(scanLines.size(), 1u);
    EXPECT_EQ(scanLines[0].byteLines, Planes(expected, 5)) << (mapped ? "mapped" : "unmapped");
  }
}

// The palette block is a help and not a need: without it the write still succeeds, reports the
// failure once and sends the indices out as they are.
TEST_F(WriteTest, WithoutThePaletteBlockIndicesGoOutUnmapped) {
  for (Call call : {Call::GlobalAlloc, Call::GlobalLock}) {
    ClearReports();
    HPALETTE palette = MakePalette(Reversed());
    LineSource source;
    source.lines = {{1, 2, 3, 4, 5, 6, 7, 8}};
    // Set beforehand so that the failing step has to clear it; otherwise the table of an earlier
    // write would be applied to this image.
    PaletteRemapActive = 1;
    // The block is the first allocation of the write but the second lock, because the host's
    // record is locked before it. The lambda refers to the loop variable, so it may run only
    // within this pass.
    arm_ = [&] { standin::FailNth(call, call == Call::GlobalAlloc ? 1 : 2); };
    Written w = WriteImage({DataTypeIndexed16, 8, 8, 1, 720000, 720000, palette}, source, true);
    DeleteObject(palette);
    ASSERT_EQ(w.result, 1);
    EXPECT_EQ(PaletteRemapActive, 0);
    EXPECT_EQ(Reports(), std::vector<Report>{rows::PaletteBlock});
    std::vector<ScanLine> scanLines = ReadScanLines(w.file, {1, 1, 1, 1});
    ASSERT_EQ(scanLines.size(), 1u);
    EXPECT_EQ(scanLines[0].byteLines, Planes(source.lines[0], 8));
  }
}

TEST_F(WriteTest, PaletteIsReadForEveryDataType) {
  // The mapping step runs also for types that never use it.
  HPALETTE palette = MakePalette(Reversed());
  LineSource source;
  source.lines = {Bytes(8, 1)};
  PaletteRemapActive = 0;
  Written w = WriteImage({DataType8Bit, 8, 8, 1, 720000, 720000, palette}, source);
  DeleteObject(palette);
  ASSERT_EQ(w.result, 1);
  // The flag shows that the palette was read, although the bytes below prove that an 8-bit image
  // doesn't use the result.
  EXPECT_EQ(PaletteRemapActive, 1);
  EXPECT_EQ(Data(w), (Bytes{0x00, 0x08, 0x01})); // 8-bit indices go out unchanged
}

// ---------------------------------------------------------------------------
// Width 0, refusals and header failures.

TEST_F(WriteTest, WidthZeroWritesTheHeaderAndFailsSilently) {
  // Width 0 has no pixel groups, so no host line is too short, not even for RGB at 8 bits. The
  // write passes the checks, puts out the header and then returns 0 without requesting a line.
  for (int32_t type : {DataTypeBlackWhite, DataTypeIndexed16, DataTypeRgb24}) {
    LineSource source;
    source.lines = {{0}};
    Written w = WriteImage({type, 8, 0, 5}, source);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.file.size(), 18u);
    EXPECT_EQ(HeaderWord(w.file, 6), 0);
    EXPECT_EQ(w.record.size(), FileDataPublicSize);
    EXPECT_TRUE(source.calls.empty());
  }
  EXPECT_TRUE(Reports().empty());
  // Read after all three writes, so none of them even tried to grow its record.
  EXPECT_EQ(standin::CallCount(standin::Call::GlobalReAlloc), 0u);
}

// The header words hold 16 bits, and the line loop must use the same cut values: 0x10009 becomes
// width 9 and 0x20001 height 1, hence the single call. The 2-byte line is what 1 bit a pixel needs
// for width 9.
TEST_F(WriteTest, WidthAndHeightUseTheirLow16Bits) {
  LineSource source;
  source.lines = {Bytes(2, 0)};
  Written w = WriteImage({DataTypeBlackWhite, 1, 0x10009, 0x20001}, source);
  ASSERT_EQ(w.result, 1);
  EXPECT_EQ(HeaderWord(w.file, 6), 9);
  EXPECT_EQ(HeaderWord(w.file, 7), 1);
  EXPECT_EQ(source.calls.size(), 1u);
}

struct RefusalCase {
  const char* name;
  RecordFields fields;
  Report report;
};

class WriteRefusals : public WriteTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal comes before any output. The file exists, since the test opened it, but it is empty;
// no line was requested and the record kept its size.
TEST_P(WriteRefusals, NothingIsWritten) {
  const RefusalCase& c = GetParam();
  LineSource source;
  source.lines = {Bytes(64, 0)};
  Written w = WriteImage(c.fields, source);
  EXPECT_EQ(w.result, 0);
  EXPECT_TRUE(w.file.empty());
  EXPECT_TRUE(source.calls.empty());
  EXPECT_EQ(w.record.size(), FileDataPublicSize);
  EXPECT_EQ(Reports(), std::vector<Report>{c.report});
}

const Report UnknownType = rows::WriteUnknownDataType;
const Report ShortHostLine = rows::HostLineTooShort;

// The arithmetic behind some short lines: 16-colour at 4 bits, width 10, has 4 x 2 = 8 bytes for
// 10 pixels; 8-bit at 7 bits, width 16, has 14 for 16; RGB at 13 bits, width 9, has 26 for 27.
// TypeWithWidthZero shows that the type is checked before width 0 ends the write silently.
INSTANTIATE_TEST_SUITE_P(
    Records, WriteRefusals,
    ::testing::Values(RefusalCase{"TypeZero", {0, 8, 8, 1}, UnknownType},
                      RefusalCase{"TypeOne", {1, 8, 8, 1}, UnknownType},
                      RefusalCase{"TypeTwoBits", {6, 8, 8, 1}, UnknownType},
                      RefusalCase{"Type128", {128, 8, 8, 1}, UnknownType},
                      RefusalCase{"TypeNegative", {-1, 8, 8, 1}, UnknownType},
                      RefusalCase{"TypeWithWidthZero", {3, 8, 0, 1}, UnknownType},
                      // Each path needs bitsPerPixel x ((width + 7) / 8) to cover its reads.
                      RefusalCase{"Indexed16At4Bits", {DataTypeIndexed16, 4, 10, 1}, ShortHostLine},
                      RefusalCase{"EightBitAt7Bits", {DataType8Bit, 7, 16, 1}, ShortHostLine},
                      RefusalCase{"Rgb24At16Bits", {DataTypeRgb24, 16, 8, 1}, ShortHostLine},
                      RefusalCase{"Rgb24At23Bits", {DataTypeRgb24, 23, 8, 1}, ShortHostLine},
                      RefusalCase{"HiColorAt8Bits", {DataTypeHiColor, 8, 8, 1}, ShortHostLine},
                      RefusalCase{
                          "BlackWhiteAt0Bits", {DataTypeBlackWhite, 0, 3, 1}, ShortHostLine},
                      RefusalCase{"NegativeBits", {DataTypeBlackWhite, -8, 3, 1}, ShortHostLine},
                      RefusalCase{"Rgb24At13BitsWidth9", {DataTypeRgb24, 13, 9, 1}, ShortHostLine},
                      // Work buffers of 2 x L + 16 bytes must be countable in 32 bits.
                      RefusalCase{"HugeBits", {DataTypeRgb24, INT32_MAX, 65535, 1}, ShortHostLine}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

// The counterpart to the refusals above: each case has just enough bytes, or as few to spare as
// whole groups allow, and must be accepted.
TEST_F(WriteTest, JustCoveredHostLinesAreWritten) {
  // Rounding the width up to whole groups of 8 pixels can make a small
  // bitsPerPixel enough: 14 x 2 = 28 bytes hold 9 RGB pixels.
  struct Case {
    RecordFields fields;
    // Equal to bitsPerPixel x groups with nothing added, for example 9 x 2 = 18 for HiColor, which
    // is exactly two bytes for each of 9 pixels.
    size_t lineBytes;
  };
  for (const Case& c : {Case{{DataTypeRgb24, 14, 9, 1}, 28}, Case{{DataTypeHiColor, 9, 9, 1}, 18},
                        Case{{DataTypeIndexed16, 5, 9, 1}, 10}, Case{{DataType8Bit, 1, 1, 1}, 1},
                        Case{{DataTypeBlackWhite, 1, 1, 1}, 1}}) {
    LineSource source;
    source.lines = {Bytes(c.lineBytes, 3)};
    Written w = WriteImage(c.fields, source);
    EXPECT_EQ(w.result, 1) << c.fields.dataType;
  }
  EXPECT_TRUE(Reports().empty());
}

// Each header word is a write of its own. When one fails, two rows are reported, first the word
// and then the header as a whole, and no line is requested.
TEST_F(WriteTest, HeaderWordFailureStopsAtThatWord) {
  const std::vector<Report> expected = {rows::HeaderWordWrite, rows::WriteHeader};
  for (uint32_t word = 0; word < 9; ++word) {
    for (bool shortWrite : {false, true}) {
      ClearReports();
      LineSource source;
      source.lines = {{0}};
      arm_ = [&] {
        if (shortWrite) {
          // The fault counter starts at 1 while word starts at 0.
          standin::ShortNth(standin::Call::Write, word + 1, 1);
        } else {
          standin::FailNth(standin::Call::Write, word + 1);
        }
      };
      Written w = WriteImage({DataTypeBlackWhite, 1, 8, 1}, source, true);
      EXPECT_EQ(w.result, 0);
      // The words before the failing one stay in the file. For word 3 that is 6 bytes, or 7 when
      // the short write lets one byte through.
      EXPECT_EQ(w.file.size(), 2 * word + (shortWrite ? 1 : 0)) << "word " << word;
      EXPECT_EQ(Reports(), expected) << "word " << word;
      EXPECT_TRUE(source.calls.empty());
      EXPECT_EQ(w.record.size(), FileDataPublicSize);
    }
  }
}

TEST_F(WriteTest, UnknownPathIsReportedWhenTheFirstLineIsDue) {
  // Header words no data type makes: the lines up to the first scan line
  // are requested, then the write fails.
  uint16_t words[9] = {1, 9, 2, 1, 85, 85, 8, 3, 1};
  LineSource source;
  source.lines = {Bytes(8, 1), Bytes(8, 2)};
  std::string path = dir_.Path("odd.img");
  HFILE file = OpenForWrite(path);
  // Calls the line writer directly, because vxImgFileWrite makes its own header words and could
  // not produce this combination. That is also why the file stays empty: no header is written
  // here.
  EXPECT_EQ(ImgWriteLines(file, DataType8Bit, words, reinterpret_cast<intptr_t>(&source), ServeLine,
                          1, 8),
            0);
  CloseFile(file);
  // The first line only becomes the pending one. The second differs from it, so the first is now
  // due, no path fits, and the third line is never requested.
  EXPECT_EQ(source.calls.size(), 2u);
  EXPECT_TRUE(ReadFileBytes(path).empty());
  EXPECT_EQ(Reports(), std::vector<Report>{rows::UnknownWritePath});
}

// ---------------------------------------------------------------------------
// Failure rows by fault injection.

struct FaultCase {
  const char* name;
  RecordFields fields;
  std::vector<Bytes> lines;
  standin::Call call;
  // Counted from 1, starting when WriteImage arms the fault.
  uint32_t nth;
  bool shortWrite;
  int32_t result;
  std::vector<Report> reports;
  size_t fileBytes;   // what is left in the file
  // Needed for a failure after the block was already enlarged: the result is 0, yet the record has
  // its full size.
  bool grown = false; // the record grown though the write failed
};

class WriteFaults : public WriteTest, public ::testing::WithParamInterface<FaultCase> {};

// Runs one row of the table: a single call fails or writes only one byte, and the status, the
// reports, the file's length and the record's size must all match.
TEST_P(WriteFaults, ReportAndResult) {
  const FaultCase& c = GetParam();
  LineSource source;
  source.lines = c.lines;
  arm_ = [&] {
    if (c.shortWrite) {
      standin::ShortNth(c.call, c.nth, 1);
    } else {
      standin::FailNth(c.call, c.nth);
    }
  };
  Written w = WriteImage(c.fields, source, true);
  EXPECT_EQ(w.result, c.result);
  EXPECT_EQ(Reports(), c.reports);
  EXPECT_EQ(w.file.size(), c.fileBytes);
  EXPECT_EQ(w.record.size(), c.result == 1 || c.grown ? FileDataSize : FileDataPublicSize);
}

// Two lines that differ, so nothing is folded: writes 10 and 11 carry 3 bytes each, and the
// complete file has 18 + 6 = 24 bytes.
const RecordFields Mono{DataTypeBlackWhite, 1, 8, 2};
const std::vector<Bytes> MonoLines = {{0x0F}, {0xF0}}; // 80 01 F0, 80 01 0F
// The first two lines are equal, so the scan lines take three writes of 4 bytes: 10 is the
// replication record, 11 the line it repeats, and 12 the third line.
const RecordFields Pair8{DataType8Bit, 8, 2, 3};
const std::vector<Bytes> Pair8Lines = {
    {1, 2, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0, 0, 0}, {3, 4, 0, 0, 0, 0, 0, 0}};
// A single pixel gives three component lines of 3 bytes, one in each of the writes 10 to 12.
const RecordFields Rgb{DataTypeRgb24, 24, 1, 1};
const std::vector<Bytes> RgbLines = {
    Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
const RecordFields Hi{DataTypeHiColor, 16, 1, 1};
// The four planes of this line are AA, 66, 1E and 01. Each becomes a 3-byte literal run and a
// write of its own, numbers 10 to 13.
const RecordFields Colour16{DataTypeIndexed16, 8, 8, 1};
const std::vector<Bytes> Colour16Lines = {{1, 2, 3, 4, 5, 6, 7, 8}};

// The numbers follow the writer's order of calls. Allocations: palette block, plane buffer,
// pending line, output buffer. Locks: the record, the same four blocks, then the grown record. An
// added or moved call shifts the numbers after it. Work buffers are made after the header, so
// their failures leave 18 bytes. A short write adds one byte: PlaneLine3 leaves 18 + 3 x 3 + 1 =
// 28.
INSTANTIATE_TEST_SUITE_P(
    Rows, WriteFaults,
    ::testing::Values(
        // The palette block: the write goes on without mapping.
        FaultCase{"PaletteBlock",
                  Mono,
                  MonoLines,
                  Call::GlobalAlloc,
                  1,
                  false,
                  1,
                  {rows::PaletteBlock},
                  24},
        FaultCase{"PaletteBlockLock",
                  Mono,
                  MonoLines,
                  Call::GlobalLock,
                  2,
                  false,
                  1,
                  {rows::PaletteBlock},
                  24},
        FaultCase{"PlaneBuffer",
                  Mono,
                  MonoLines,
                  Call::GlobalAlloc,
                  2,
                  false,
                  0,
                  {rows::WorkPlaneBuffer},
                  18},
        FaultCase{"PendingLine",
                  Mono,
                  MonoLines,
                  Call::GlobalAlloc,
                  3,
                  false,
                  0,
                  {rows::WorkPendingLine},
                  18},
        FaultCase{"OutputBuffer",
                  Mono,
                  MonoLines,
                  Call::GlobalAlloc,
                  4,
                  false,
                  0,
                  {rows::WorkOutputBuffer},
                  18},
        FaultCase{"PlaneBufferLock",
                  Mono,
                  MonoLines,
                  Call::GlobalLock,
                  3,
                  false,
                  0,
                  {rows::WorkPlaneBuffer},
                  18},
        FaultCase{"PendingLineLock",
                  Mono,
                  MonoLines,
                  Call::GlobalLock,
                  4,
                  false,
                  0,
                  {rows::WorkPendingLine},
                  18},
        FaultCase{"OutputBufferLock",
                  Mono,
                  MonoLines,
                  Call::GlobalLock,
                  5,
                  false,
                  0,
                  {rows::WorkOutputBuffer},
                  18},
        FaultCase{"RecordLock",
                  Mono,
                  MonoLines,
                  Call::GlobalLock,
                  1,
                  false,
                  0,
                  {rows::WriteRecordLock},
                  0},
        // After the lines: the file is complete, the record is not grown.
        FaultCase{"GrowRecord",
                  Mono,
                  MonoLines,
                  Call::GlobalReAlloc,
                  1,
                  false,
                  0,
                  {rows::GrowRecord},
                  24},
        FaultCase{"GrownRecordLock",
                  Mono,
                  MonoLines,
                  Call::GlobalLock,
                  6,
                  false,
                  0,
                  {rows::GrownRecordLock},
                  24,
                  true},
        // Header words are writes 1 to 9; scan lines follow.
        FaultCase{"ReplicationRecord",
                  Pair8,
                  Pair8Lines,
                  Call::Write,
                  10,
                  false,
                  0,
                  {rows::ReplicationWrite},
                  18},
        FaultCase{"ReplicationRecordShort",
                  Pair8,
                  Pair8Lines,
                  Call::Write,
                  10,
                  true,
                  0,
                  {rows::ReplicationWrite},
                  19},
        FaultCase{
            "IndexLine", Pair8, Pair8Lines, Call::Write, 11, false, 0, {rows::IndexLineWrite}, 22},
        FaultCase{"IndexLineLater",
                  Pair8,
                  Pair8Lines,
                  Call::Write,
                  12,
                  true,
                  0,
                  {rows::IndexLineWrite},
                  27},
        FaultCase{
            "ComponentLine0", Rgb, RgbLines, Call::Write, 10, false, 0, {rows::ComponentWrite}, 18},
        FaultCase{
            "ComponentLine2", Rgb, RgbLines, Call::Write, 12, true, 0, {rows::ComponentWrite}, 25},
        FaultCase{"HiColorComponent",
                  Hi,
                  {Bytes(16, 0)},
                  Call::Write,
                  11,
                  false,
                  0,
                  {rows::ComponentWrite},
                  21},
        FaultCase{
            "MonoLine", Mono, MonoLines, Call::Write, 10, false, 0, {rows::MonoLineWrite}, 18},
        FaultCase{
            "MonoLineSecond", Mono, MonoLines, Call::Write, 11, true, 0, {rows::MonoLineWrite}, 22},
        FaultCase{"PlaneLine0",
                  Colour16,
                  Colour16Lines,
                  Call::Write,
                  10,
                  false,
                  0,
                  {rows::PlaneLineWrite},
                  18},
        FaultCase{"PlaneLine3",
                  Colour16,
                  Colour16Lines,
                  Call::Write,
                  13,
                  true,
                  0,
                  {rows::PlaneLineWrite},
                  28}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

TEST_F(WriteTest, LineProcFailureAndCancel) {
  struct Case {
    bool cancel;
    int32_t at;
    int32_t result;
    size_t scanLines; // in the file
  };
  for (const Case& c :
       {Case{false, 0, 0, 0}, Case{false, 2, 0, 1}, Case{true, 0, -1, 0}, Case{true, 5, -1, 4}}) {
    LineSource source;
    // Neighbouring lines differ, so nothing is folded and each scan line can be matched to its
    // line number.
    for (uint8_t i = 0; i < 8; ++i)
      source.lines.push_back({i, static_cast<uint8_t>(i + 1), 0, 0, 0, 0, 0, 0});
    (c.cancel ? source.cancelAt : source.failAt) = c.at;
    Written w = WriteImage({DataType8Bit, 8, 2, 8}, source);
    EXPECT_EQ(w.result, c.result);
    // Line numbers start at 0, so the request that stops the write is number at + 1, and none may
    // follow it.
    EXPECT_EQ(source.calls.size(), static_cast<size_t>(c.at + 1));
    std::vector<ScanLine> scanLines = ReadScanLines(w.file, {2});
    ASSERT_EQ(scanLines.size(), c.scanLines);
    for (size_t i = 0; i < scanLines.size(); ++i) {
      EXPECT_EQ(scanLines[i].byteLines[0], (Bytes{uint8_t(i), uint8_t(i + 1)}));
    }
    EXPECT_EQ(w.record.size(), FileDataPublicSize);
  }
  EXPECT_TRUE(Reports().empty());
}

// ---------------------------------------------------------------------------
// Images wider than 32,767 pixels.

struct WideCase {
  const char* name;
  int32_t dataType;
  int32_t bitsPerPixel;
  int32_t width;
};

class WriteWide : public WriteTest, public ::testing::WithParamInterface<WideCase> {};

// Packs and unpacks lines whose lengths don't fit a signed 16-bit number, and compares them with
// the host's data converted here, independently of the writer.
TEST_P(WriteWide, LinesComeBackWhole) {
  const WideCase& c = GetParam();
  const size_t groups = (static_cast<size_t>(c.width) + 7) / 8;
  const size_t hostBytes = static_cast<size_t>(c.bitsPerPixel) * groups;
  // A noisy line, a blank one, and the noisy one again.
  Bytes noisy(hostBytes), blank(hostBytes, c.dataType == DataTypeBlackWhite ? 0xFF : 0);
  // A fixed start value makes the same noise on each run, so a failure can be repeated.
  uint32_t state = 12345;
  for (uint8_t& b : noisy) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
    // A host line for 16 colours holds one index a byte, so only the values 0 to 15 are kept.
    if (c.dataType == DataTypeIndexed16) b &= 15;
  }
  LineSource source;
  source.lines = {noisy, blank, blank, noisy};
  Written w = WriteImage({c.dataType, c.bitsPerPixel, c.width, 4}, source);
  ASSERT_EQ(w.result, 1);

  const size_t width = static_cast<size_t>(c.width);
  // The unpacked length of each part of a scan line, which the reader needs to know where one part
  // ends and the next begins: one part for 8-bit and black-and-white, three components for RGB,
  // four planes for 16 colours.
  std::vector<size_t> lengths;
  switch (c.dataType) {
  case DataType8Bit: lengths = {width}; break;
  case DataTypeRgb24: lengths = {width, width, width}; break;
  case DataTypeBlackWhite: lengths = {groups}; break;
  case DataTypeIndexed16: lengths = {groups, groups, groups, groups}; break;
  }
  // Converts a host line into the parts the file should hold. The padding after the last pixel is
  // left out for the byte formats.
  auto expect = [&](const Bytes& line) {
    std::vector<Bytes> out;
    switch (c.dataType) {
    case DataType8Bit: out = {Bytes(line.begin(), line.begin() + static_cast<long>(width))}; break;
    case DataTypeRgb24:
      for (size_t i = 0; i < 3; ++i) {
        Bytes component(width);
        for (size_t x = 0; x < width; ++x) component[x] = line[3 * x + i];
        out.push_back(component);
      }
      break;
    case DataTypeBlackWhite: {
      Bytes inverted(groups);
      // Whole bytes are inverted, so at width 65535 the one bit past the last pixel is expected
      // inverted as well, not cleared as in the 16-colour planes.
      for (size_t x = 0; x < groups; ++x) inverted[x] = static_cast<uint8_t>(~line[x]);
      out = {inverted};
      break;
    }
    case DataTypeIndexed16: out = Planes(line, width); break;
    }
    return out;
  };
  std::vector<ScanLine> scanLines = ReadScanLines(w.file, lengths);
  ASSERT_EQ(scanLines.size(), 3u);
  EXPECT_EQ(scanLines[1].count, 2u);
  std::vector<std::vector<Bytes>> image = ExpandScanLines(scanLines);
  ASSERT_EQ(image.size(), 4u);
  EXPECT_TRUE(image[0] == expect(noisy));
  EXPECT_TRUE(image[1] == expect(blank));
  EXPECT_TRUE(image[3] == expect(noisy));
}

// 32768 is the first width beyond a signed 16-bit number and 65535 the last one a header word can
// hold. At that width an RGB line has 3 x 65535 = 196,605 pixel bytes, so its byte count doesn't
// fit 16 bits even where the width does.
INSTANTIATE_TEST_SUITE_P(
    Widths, WriteWide,
    ::testing::Values(WideCase{"EightBit32768", DataType8Bit, 8, 32768},
                      WideCase{"EightBit65535", DataType8Bit, 8, 65535},
                      WideCase{"Rgb24Width40000", DataTypeRgb24, 24, 40000},
                      WideCase{"Rgb24Width65535", DataTypeRgb24, 24, 65535},
                      WideCase{"BlackWhite65535", DataTypeBlackWhite, 1, 65535},
                      WideCase{"Indexed16Width65535", DataTypeIndexed16, 8, 65535}),
    [](const ::testing::TestParamInfo<WideCase>& p) { return p.param.name; });

// The mapping has to reach the end of the longest possible line; a 16-bit signed counter would
// stop or go wrong halfway.
TEST_F(WriteTest, WideIndexLinesAreMappedWhole) {
  HPALETTE palette = MakePalette(Reversed());
  // Width 65535 rounds up to 8192 groups of 8, so the host line has 65536 bytes, the last of them
  // padding.
  Bytes line(65536);
  // Steps of 7 run through all 16 indices before repeating (0, 7, 14, 5 and so on), so each entry
  // of the table is used along the whole line.
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>((i * 7) % 16);
  LineSource source;
  source.lines = {line};
  Written w = WriteImage({DataTypeIndexed16, 8, 65535, 1, 720000, 720000, palette}, source);
  DeleteObject(palette);
  ASSERT_EQ(w.result, 1);
  Bytes mapped = line;
  for (uint8_t& index : mapped) index = static_cast<uint8_t>(15 - index);
  std::vector<ScanLine> scanLines = ReadScanLines(w.file, {8192, 8192, 8192, 8192});
  ASSERT_EQ(scanLines.size(), 1u);
  // The expected planes stop at pixel 65534, so the padding byte must come out as a 0 bit although
  // the reversed palette would turn its index into another one.
  EXPECT_TRUE(scanLines[0].byteLines == Planes(mapped, 65535));
}

} // namespace
