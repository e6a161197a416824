/*
 * Gathers the sites of all reports while a test program runs and, at the end, checks them against
 * the rows the program owns. The gathering goes through a report sink into a set of its own, apart
 * from the log that Reports reads and ClearReports empties before each test. The fixture notes
 * block and palette counts in SetUp and compares them in TearDown. The remaining helpers supply
 * temporary files and the descriptors handed to the plug-in.
 */
#include "support/plugin_test.h"

#include "gemimg/native_module.h"
#include "support/failure_rows.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>
#include <unistd.h>

namespace {

using Site = std::tuple<int32_t, int32_t, int32_t, int32_t>;

// Every report of the program's run, whatever a test cleared since.
std::set<Site>& ReachedSites() {
  static auto* reached = new std::set<Site>; // outlives every test and the check
  return *reached;
}

void VX_CDECL NoteReport(const MiscReport* report) {
  ReachedSites().insert(
      {report->moduleCode, report->routineNumber, report->siteNumber, report->messageId});
}

// After a run of all of a program's tests, every failure row it owns must
// have been reported: a row no test reaches is stale, or its test is gone.
class FailureRowsReached : public ::testing::Environment {
public:
  void SetUp() override { MiscSetReportSink(NoteReport); }
  void TearDown() override {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    // A filter or a disabled test makes these counts differ, say 3 of 40; rows of the tests left
    // out would then look unreached.
    if (unit.test_to_run_count() != unit.total_test_count()) return; // a part was run
    // This is argv[0] after its last slash, so the binary must be named as its rows' owner, such
    // as read_test, for them to be checked.
    const std::string program = program_invocation_short_name;
    for (const FailureRow* row : rows::All) {
      if (program != row->owner) continue;
      const Site site{row->moduleCode, row->routineNumber, row->siteNumber, row->messageId};
      EXPECT_TRUE(ReachedSites().count(site)) << "the failure row " << *row << " belongs to "
                                              << program << ", but none of its tests reached it";
    }
  }
};

// Registered during static initialization, before main runs the tests; GoogleTest takes ownership
// and deletes the object.
[[maybe_unused]] ::testing::Environment* const g_failureRowsReached =
    ::testing::AddGlobalTestEnvironment(new FailureRowsReached);

} // namespace

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "(" << r.moduleCode << ", " << r.routineNumber << ", " << r.siteNumber << ", "
             << r.messageId << ", \"" << r.text << "\")";
}

std::vector<Report> Reports() {
  std::vector<Report> reports;
  for (int32_t i = 0; i < MiscReportCount(); ++i) {
    MiscReport r{};
    MiscReportGet(i, &r);
    reports.push_back(Report{r.moduleCode, r.routineNumber, r.siteNumber, r.messageId, r.text});
  }
  return reports;
}

void ClearReports() { MiscReportClear(); }

HINSTANCE PluginInstance() { return NativeModuleAttach(); }

// mkdtemp fills in the X's in place, so the pattern has to be a writable array.
TempDir::TempDir() {
  char pattern[] = "/tmp/gemimg-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  dir_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  std::string command = "rm -rf '" + dir_ + "'";
  // After a failed mkdtemp dir_ is the shared /tmp, which must not be removed.
  if (dir_ != "/tmp") (void)std::system(command.c_str());
}

std::string TempDir::Path(const std::string& name) const { return dir_ + "/" + name; }

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string path = Path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

HFILE OpenForRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY); }
HFILE OpenForWrite(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}
void CloseFile(HFILE file) {
  if (file >= 0) ::close(file);
}

// The counts are taken last, so whatever attaching the plug-in leaves allocated belongs to the
// baseline.
void PluginTest::SetUp() {
  PluginInstance();
  standin::ClearFaults();
  standin::ResetCounts();
  standin::ClearProfile();
  standin::UseLocaleForProfile(false);
  ClearReports();
  blocksBefore_ = standin::LiveBlocks();
  palettesBefore_ = standin::LivePalettes();
}

// Locks must be back at zero, blocks and palettes at their earlier counts: with 3 blocks before,
// both 2 and 4 fail.
void PluginTest::TearDown() {
  standin::ClearFaults();
  standin::StopAllocationLog();
  EXPECT_EQ(standin::LocksHeld(), 0u) << "a lock outlived the test";
  EXPECT_EQ(standin::LiveBlocks(), blocksBefore_) << "a block outlived the test";
  EXPECT_EQ(standin::LivePalettes(), palettesBefore_) << "a palette outlived the test";
}

// Call this before the test ends, or TearDown counts the block. A locked handle fails the test but
// is still passed to GlobalFree.
void PluginTest::FreeOwned(HGLOBAL handle) {
  EXPECT_EQ(standin::LockCount(handle), 0u) << "handed over locked";
  GlobalFree(handle);
}
