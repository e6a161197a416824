// The plug-in frame: start-up state, the format descriptor, the fixed-result
// entry points and the error report.
#include "plugin/exports.h"
#include "plugin/format_info.h"
#include "plugin/module_state.h"
#include "plugin/report_error.h"
#include "support/failure_rows.h"
#include "support/plugin_test.h"

#include <cstring>

namespace {

class FrameTest : public PluginTest {};

// Looks at what attaching left in `g_module` and calls no entry point itself. The cached texts
// matter to later tests: reports of memory failures and failed string loads are expected to use
// them.
TEST_F(FrameTest, AttachCachesStartUpState) {
  EXPECT_EQ(g_module.moduleInstance, PluginInstance());
  EXPECT_EQ(g_module.greyBrush, GetStockObject(LTGRAY_BRUSH));
  EXPECT_STREQ(g_module.cachedLoadFailureText, "Unable to load string.");
  EXPECT_STREQ(g_module.cachedGlobalMemoryText, "Insufficient global memory.");
  EXPECT_STREQ(g_module.cachedLocalMemoryText, "Insufficient local memory.");
  EXPECT_STREQ(g_module.formatExtensionText, "IMG");
  EXPECT_EQ(g_module.linePointerCellAddress, &LinePointerCell);
  // Attaching holds nothing: no test before this one may leave a block.
  EXPECT_EQ(standin::LiveBlocks(), 0u);
  EXPECT_EQ(standin::LivePalettes(), 0u);
}

TEST_F(FrameTest, FormatInfoIsAFreshUnlockedBlockOfTheDescribedBytes) {
  HGLOBAL first = vxImgGetFormatInfo();
  HGLOBAL second = vxImgGetFormatInfo();
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  // Both blocks are still alive at this point, so different handles prove that each call allocates
  // its own and one caller's free cannot harm another.
  EXPECT_NE(first, second);
  for (HGLOBAL handle : {first, second}) {
    EXPECT_EQ(GlobalSize(handle), 112u);
    EXPECT_TRUE(standin::IsMoveable(handle));
    EXPECT_EQ(standin::LockCount(handle), 0u);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(handle));
    // Starts as all zeros, so the loop also demands zero in every byte not set below, gaps and
    // string tails included.
    uint8_t expected[112] = {};
    expected[0] = 3;
    // Both lengths include the terminating zero: "IMG" fills bytes 28 to 31 and "GEM Image" takes
    // 32 to 41.
    std::memcpy(expected + 28, "IMG", 4);
    std::memcpy(expected + 32, "GEM Image", 10);
    expected[80] = 1;
    for (int i = 0; i < 112; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
    GlobalUnlock(handle);
    FreeOwned(handle);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FrameTest, FormatInfoAllocationFailureIsReported) {
  standin::FailNth(standin::Call::GlobalAlloc, 1);
  EXPECT_EQ(vxImgGetFormatInfo(), 0u);
  // Comparing whole vectors checks that there is exactly one report as well as what it says.
  EXPECT_EQ(Reports(), std::vector<Report>{rows::FormatInfoAlloc});
}

// A failed load of the name does not fail the call: the host still gets a block, with an empty
// name. The extension is unaffected. The fault sweep allows for this through `textsMayDiffer`.
TEST_F(FrameTest, FormatNameThatFailsToLoadStaysEmpty) {
  standin::FailNth(standin::Call::LoadString, 1);
  HGLOBAL handle = vxImgGetFormatInfo();
  ASSERT_NE(handle, 0u);
  const auto* info = static_cast<const FormatInfo*>(GlobalLock(handle));
  EXPECT_STREQ(info->formatName, "");
  EXPECT_STREQ(info->formatExtension, "IMG");
  GlobalUnlock(handle);
  FreeOwned(handle);
}

// The arguments are arbitrary, since the answers are fixed. The preview call alone answers -1
// where the other unsupported ones give 0, and none of them may allocate.
TEST_F(FrameTest, FixedResultEntryPoints) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vxDLLGetFileFmtNum(), 1);
  EXPECT_EQ(vxImgShowDlgOpenOption(1, 2, 3, 4, 5), 0);
  EXPECT_EQ(vxImgFileReadVector(1, 2, 3, 4, 5, 6, 7), 0);
  EXPECT_EQ(vxImgFileWriteVector(-1, -1, -1, -1, -1), 0);
  EXPECT_EQ(vxImgGetOffsetTable(9, 9), 0);
  EXPECT_EQ(vxImgGetPreviewImage(0, 0), -1);
  EXPECT_EQ(standin::CallCount(standin::Call::GlobalAlloc), 0u);
}

// `loadsString` tells whether the text has to come from the string table; `name` becomes part of
// the test's name and must be unique.
struct ReportCase {
  const char* name;
  int32_t module, routine, site, message;
  Report expected;
  bool loadsString;
};

class ReportErrorTest : public PluginTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportErrorTest, PassesNumbersAndText) {
  const ReportCase& c = GetParam();
  // Without this, string loads made before the call under test would count and the check on
  // `loadsString` could not tell the cached cases apart.
  standin::ResetCounts();
  ReportError(PluginInstance(), c.module, c.routine, c.site, c.message);
  EXPECT_EQ(Reports(), std::vector<Report>{c.expected});
  EXPECT_EQ(standin::CallCount(standin::Call::LoadString) != 0, c.loadsString);
}

// The two memory messages must come from the cache without a load. An id with no string, 9999,
// does attempt one and ends in the fallback row.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportErrorTest,
    ::testing::Values(
        ReportCase{
            "FromTable",
            833,
            4,
            9,
            7026,
            {833, 4, 9, 7026, "Unknown data type or file contains unsupported characteristics."},
            true},
        ReportCase{"GlobalMemoryFromCache",
                   831,
                   1,
                   4,
                   7015,
                   {831, 1, 4, 7015, "Insufficient global memory."},
                   false},
        ReportCase{"LocalMemoryFromCache",
                   1,
                   2,
                   3,
                   7016,
                   {1, 2, 3, 7016, "Insufficient local memory."},
                   false},
        ReportCase{"MissingIdFallsBack", 832, 7, 1, 9999, rows::ReportLoadString, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Here the id is an ordinary one and the load itself fails. The expected row is the same as for
// the missing id above, though other numbers are passed in, so the fallback replaces the caller's
// numbers and not just the text.
TEST_F(FrameTest, FailedStringLoadFallsBackToTheCachedText) {
  standin::FailNth(standin::Call::LoadString, 1);
  ReportError(PluginInstance(), 832, 2, 4, 7021);
  EXPECT_EQ(Reports(), std::vector<Report>{rows::ReportLoadString});
}

} // namespace
