// vxImgGetFileData: the header checks in their order, the record it builds,
// the palette of 4-plane files and every failure row.
#include "img/img_header.h"
#include "img_read_support.h"
#include "support/failure_rows.h"

#include <cstring>
#include <unistd.h>

namespace {

// These names point at rows of the shared failure table, so each expectation below compares a
// whole report, not just a return value.
const Report ShortWord = rows::HeaderWordShort;
const Report ShortHeader = rows::ProbeShortHeader;
const Report ColourModel = rows::ProbeColourModel;
const Report HeaderValues = rows::ProbeHeaderValues;
const Report NoRecord = rows::ProbeAlloc;
const Report Planes = rows::ProbePlanes;
const Report NoPalette = rows::ProbePalette;

// Shared by the plain tests here and by the reject, accept and fault suites, which add only their
// parameter type.
class ProbeTest : public PluginTest {
protected:
  // Probes the bytes; the record, if any, is checked and discarded by the caller.
  intptr_t Probe(const Bytes& bytes, off_t* positionAfter = nullptr) {
    // The bytes go through a real file because the probe takes a handle. 7, 8 and 9 fill the
    // remaining arguments, and no expectation here depends on them.
    HFILE file = OpenForRead(dir_.Write("p.img", bytes));
    intptr_t result = vxImgGetFileData(file, 7, 8, 9);
    // Seeking by 0 from the current place returns the position without moving it. It has to come
    // before CloseFile, which ends the handle.
    if (positionAfter) *positionAfter = lseek(file, 0, SEEK_CUR);
    CloseFile(file);
    return result;
  }
  TempDir dir_;
};

// The probe needs nine 16-bit words, 18 bytes, even when the header declares eight. Every shorter
// prefix, the empty file included, must give the same pair of reports: one for the word and one
// for the header.
TEST_F(ProbeTest, FilesOf17BytesOrFewerAreTooShort) {
  const Bytes full = ImgFile({1, 9, 1, 1, 85, 85, 8, 1, 0});
  for (size_t length = 0; length <= 17; ++length) {
    ClearReports();
    EXPECT_EQ(Probe(Bytes(full.begin(), full.begin() + static_cast<long>(length))), 0) << length;
    EXPECT_EQ(Reports(), (std::vector<Report>{ShortWord, ShortHeader})) << length;
  }
}

// The header is read one word at a time, so the nth read is the nth word. Both ways a read can go
// wrong must end alike: an error, or one byte delivered where two were asked for.
TEST_F(ProbeTest, EveryHeaderWordReadThatFailsOrComesShortIsReported) {
  const Bytes file = ImgFile({1, 8, 1, 1, 85, 85, 8, 1, 0x0101});
  for (uint32_t nth = 1; nth <= 9; ++nth) {
    for (bool fail : {true, false}) {
      ClearReports();
      if (fail) {
        standin::FailNth(standin::Call::Read, nth);
      } else {
        standin::ShortNth(standin::Call::Read, nth, 1);
      }
      EXPECT_EQ(Probe(file), 0) << nth;
      EXPECT_EQ(Reports(), (std::vector<Report>{ShortWord, ShortHeader})) << nth;
      // No record may be allocated until all nine words are in, so a bad header leaves nothing to
      // free.
      EXPECT_EQ(standin::CallCount(standin::Call::GlobalAlloc), 0u);
      // Disarming the fault and zeroing the counters makes the next round start as the first one
      // did.
      standin::ClearFaults();
      standin::ResetCounts();
    }
  }
}

struct RejectCase {
  const char* name;
  Bytes file;
  Report report;
  uint32_t allocations; // the record is allocated (and freed) only for a bad plane count
};

class ProbeRejectTest : public ProbeTest, public ::testing::WithParamInterface<RejectCase> {};

// A refused file gives 0 and exactly one report: the first check that fails ends the probe.
// Failures of memory or palette give -1 instead, as ProbeFaultTest shows.
TEST_P(ProbeRejectTest, ReportsItsSiteAndReturns0) {
  EXPECT_EQ(Probe(GetParam().file), 0);
  EXPECT_EQ(Reports(), std::vector<Report>{GetParam().report});
  EXPECT_EQ(standin::CallCount(standin::Call::GlobalAlloc), GetParam().allocations);
}

// The words stand in the order version, header words, planes, pattern, pixel width, pixel height,
// width, height, colour model. ColourModelBeforeVersion also has a bad version and zero pixel
// sizes, yet only the colour model is reported, which pins the order. Planes3 carries colour model
// 3 and gets as far as the plane check, so 3 is still accepted and 4 is the first value refused.
INSTANTIATE_TEST_SUITE_P(
    Headers, ProbeRejectTest,
    ::testing::Values(
        RejectCase{"ColourModel4", ImgFile({1, 9, 1, 1, 85, 85, 8, 1, 4}), ColourModel, 0},
        RejectCase{"ColourModelBeforeVersion", ImgFile({7, 9, 1, 1, 0, 0, 8, 1, 0xFFFF}),
                   ColourModel, 0},
        RejectCase{"Version0", ImgFile({0, 8, 1, 1, 85, 85, 8, 1, 0}), HeaderValues, 0},
        RejectCase{"Version2", ImgFile({2, 9, 1, 1, 85, 85, 8, 1, 0}), HeaderValues, 0},
        RejectCase{"HeaderWords7", ImgFile({1, 7, 1, 1, 85, 85, 8, 1, 0}), HeaderValues, 0},
        RejectCase{"HeaderWords59", ImgFile({1, 59, 4, 2, 85, 85, 8, 1, 0}), HeaderValues, 0},
        RejectCase{"PixelWidth0", ImgFile({1, 8, 1, 1, 0, 85, 8, 1, 0}), HeaderValues, 0},
        RejectCase{"PixelHeight0", ImgFile({1, 8, 1, 1, 85, 0, 8, 1, 0}), HeaderValues, 0},
        RejectCase{"Planes0", ImgFile({1, 8, 0, 1, 85, 85, 8, 1, 0}), Planes, 1},
        RejectCase{"Planes2", ImgFile({1, 8, 2, 1, 85, 85, 8, 1, 0}), Planes, 1},
        RejectCase{"Planes3", ImgFile({1, 9, 3, 1, 85, 85, 8, 1, 3}), Planes, 1},
        RejectCase{"Planes8", ImgFile({1, 8, 8, 1, 85, 85, 8, 1, 0}), Planes, 1},
        RejectCase{"Planes24", ImgFile({1, 8, 24, 3, 85, 85, 8, 1, 0}), Planes, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// The record a probe must build, byte by byte, from the header words.
Bytes ExpectedRecord(uint16_t planes, uint16_t pattern, uint16_t pixelWidth, uint16_t pixelHeight,
                     uint16_t width, uint16_t height, int16_t dataOffset, uint32_t palette) {
  // Bytes that no put below sets stay 0, so the comparison also demands that the probe clears the
  // rest of the record.
  Bytes record(FileDataSize, 0);
  // Values are laid down low byte first, and put32 stores its low half first in the same way.
  auto put16 = [&](size_t at, uint32_t v) {
    record[at] = static_cast<uint8_t>(v);
    record[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  const bool colour = planes == 4;
  put16(560, 1);
  put16(562, 1);
  put32(572, 1);
  put32(580, 2);
  put32(588, colour ? 8 : 1);
  put32(592, width);
  put32(596, height);
  // Adding half the divisor rounds to the nearest whole number. For a pixel size of 65535 the
  // quotient is about 3875.8, so 3876 is stored where plain division would give 3875.
  put32(600, static_cast<uint32_t>((254000000u + pixelWidth / 2) / pixelWidth));
  put32(604, static_cast<uint32_t>((254000000u + pixelHeight / 2) / pixelHeight));
  put32(608, colour ? 8 : 64);
  put32(612, palette);
  put32(684, 17);
  put32(692, 0xFFFFFFFFu);
  put16(736, planes);
  put16(738, pattern);
  put16(740, pixelWidth);
  put16(742, pixelHeight);
  put16(744, colour ? 8 : 64);
  // A plane line takes whole bytes: width 10 gives 17 / 8 = 2, width 0 gives 0 and width 65535
  // gives 8192.
  put16(746, (width + 7u) / 8u);
  put16(750, static_cast<uint16_t>(dataOffset));
  return record;
}

struct AcceptCase {
  const char* name;
  Bytes file;
  uint16_t planes, pattern, pixelWidth, pixelHeight, width, height;
  int16_t dataOffset;
};

class ProbeAcceptTest : public ProbeTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(ProbeAcceptTest, BuildsTheRecordFromTheHeader) {
  const AcceptCase& c = GetParam();
  // Counted before the probe, so that the check below sees only what the probe leaves allocated:
  // the record itself.
  const uint32_t blocks = standin::LiveBlocks();
  off_t position = 0;
  const intptr_t result = Probe(c.file, &position);
  ASSERT_GT(result, 0);
  const auto record = static_cast<HGLOBAL>(result);
  // The ninth word is read whatever the header length, so the file stands at 18 even when the data
  // offset in the record is 16.
  EXPECT_EQ(position, 18);
  EXPECT_EQ(GlobalSize(record), FileDataSize);
  EXPECT_TRUE(standin::IsMoveable(record));
  EXPECT_EQ(standin::LockCount(record), 0u);
  EXPECT_EQ(standin::LiveBlocks(), blocks + 1) << "the palette block must be freed";
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(record));
  const auto* data = reinterpret_cast<const FileData*>(bytes);
  // The palette handle cannot be known beforehand, so it is copied from the record under test.
  // That makes its four bytes match by construction, and the palette is checked on its own below.
  const Bytes expected = ExpectedRecord(c.planes, c.pattern, c.pixelWidth, c.pixelHeight, c.width,
                                        c.height, c.dataOffset, data->palette);
  for (size_t i = 0; i < FileDataSize; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
  if (c.planes == 4) {
    const auto palette = FieldToHandle<HPALETTE>(data->palette);
    ASSERT_TRUE(standin::IsLivePalette(palette));
    // One entry more than expected is asked for, so that a palette of more than 16 colours would
    // show up in the count.
    PALETTEENTRY entries[17] = {};
    EXPECT_EQ(GetPaletteEntries(palette, 0, 17, entries), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(entries[i].peRed, StandardPalette[i].r) << i;
      EXPECT_EQ(entries[i].peGreen, StandardPalette[i].g) << i;
      EXPECT_EQ(entries[i].peBlue, StandardPalette[i].b) << i;
      EXPECT_EQ(entries[i].peFlags, 0) << i;
    }
  } else {
    EXPECT_EQ(data->palette, 0u);
    EXPECT_EQ(standin::CallCount(standin::Call::CreatePalette), 0u);
  }
  // The lock taken above must be given back before the record is discarded.
  GlobalUnlock(record);
  DiscardRecord(record);
  EXPECT_TRUE(Reports().empty());
}

// The data offset is twice the header words, 16 or 18. With an 8-word header the ninth word is
// image data, so 0xFFFF and 7 pass there although a 9-word header with 0xFFFF is refused. ZeroSize
// shows that an empty image still gets a record.
INSTANTIATE_TEST_SUITE_P(
    Headers, ProbeAcceptTest,
    ::testing::Values(
        AcceptCase{"Mono8Words", ImgFile({1, 8, 1, 2, 85, 372, 10, 3, 0xFFFF}), 1, 2, 85, 372, 10,
                   3, 16},
        AcceptCase{"Mono9WordsColourModel3", ImgFile({1, 9, 1, 1, 254, 1, 8, 1, 3}), 1, 1, 254, 1,
                   8, 1, 18},
        AcceptCase{"Colour9Words", ImgFile({1, 9, 4, 2, 1, 65535, 9, 65535, 0}), 4, 2, 1, 65535, 9,
                   65535, 18},
        AcceptCase{"Colour8Words", ImgFile({1, 8, 4, 65535, 2835, 2835, 65535, 1, 7}), 4, 65535,
                   2835, 2835, 65535, 1, 16},
        AcceptCase{"ZeroSize", ImgFile({1, 8, 1, 1, 85, 85, 0, 0, 0}), 1, 1, 85, 85, 0, 0, 16},
        AcceptCase{"Width8", ImgFile({1, 8, 1, 1, 85, 85, 8, 0, 0}), 1, 1, 85, 85, 8, 0, 16}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProbeTest, ResolutionsFromThePixelSizes) {
  struct {
    uint16_t size;
    int32_t resolution;
  } cases[] = {{1, 254000000}, {85, 2988235}, {254, 1000000}, {65535, 3876}};
  for (const auto& c : cases) {
    const intptr_t result = Probe(ImgFile({1, 8, 1, 1, c.size, c.size, 8, 1, 0}));
    ASSERT_GT(result, 0);
    const FileData data = Snapshot(static_cast<HGLOBAL>(result));
    EXPECT_EQ(data.xResolution, c.resolution) << c.size;
    EXPECT_EQ(data.yResolution, c.resolution) << c.size;
    DiscardRecord(static_cast<HGLOBAL>(result));
  }
  // Back to the header: every size up to 16,046 comes back; 65,535 does not.
  for (uint32_t size = 1; size <= 16046; ++size) {
    // ASSERT stops at the first size that fails instead of reporting thousands.
    ASSERT_EQ(PixelSizeFromResolution(ResolutionFromPixelSize(static_cast<uint16_t>(size))),
              static_cast<int32_t>(size));
  }
  EXPECT_EQ(PixelSizeFromResolution(ResolutionFromPixelSize(85)), 85);
  // 65535 is stored as 3876, and 254000000 / 3876 is about 65531.48, so the way back gives 65531.
  EXPECT_EQ(PixelSizeFromResolution(ResolutionFromPixelSize(65535)), 65531);
}

struct FaultCase {
  const char* name;
  uint16_t planes;
  standin::Call call;
  uint32_t nth;
  Report report;
};

class ProbeFaultTest : public ProbeTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ProbeFaultTest, ReportsAndReturnsMinus1LeavingNothing) {
  const FaultCase& c = GetParam();
  standin::FailNth(c.call, c.nth);
  EXPECT_EQ(Probe(ImgFile({1, 8, c.planes, 1, 85, 85, 16, 2, 0})), -1);
  // Without this check a case whose nth call never happens would not be noticed as testing
  // nothing.
  EXPECT_TRUE(standin::FaultFired());
  EXPECT_EQ(Reports(), std::vector<Report>{c.report});
  // The fixture checks that no block, lock or palette is left.
}

// The record is the first block and the first lock, the palette's working block the second of
// each. That second block exists only for 4 planes, so the palette rows use 4.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProbeFaultTest,
    ::testing::Values(FaultCase{"RecordAlloc", 1, standin::Call::GlobalAlloc, 1, NoRecord},
                      FaultCase{"RecordLock", 1, standin::Call::GlobalLock, 1, NoRecord},
                      FaultCase{"ColourRecordAlloc", 4, standin::Call::GlobalAlloc, 1, NoRecord},
                      FaultCase{"PaletteBlockAlloc", 4, standin::Call::GlobalAlloc, 2, NoPalette},
                      FaultCase{"PaletteBlockLock", 4, standin::Call::GlobalLock, 2, NoPalette},
                      FaultCase{"CreatePalette", 4, standin::Call::CreatePalette, 1, NoPalette}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
