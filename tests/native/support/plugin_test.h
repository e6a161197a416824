// Shared ground for the native tests: the plug-in attached once, the report
// log and the stand-in's faults cleared before each test, and accounting
// checked after it (no block, lock or palette may outlive a test unless the
// test hands it back through FreeOwned).
#pragma once

#include "platform/platform.h"
#include "stand_in.h"
#include "vx32misc_reports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct Report {
  int32_t moduleCode;
  int32_t routineNumber;
  int32_t siteNumber;
  int32_t messageId;
  std::string text;
  bool operator==(const Report& other) const {
    return moduleCode == other.moduleCode && routineNumber == other.routineNumber &&
           siteNumber == other.siteNumber && messageId == other.messageId && text == other.text;
  }
};
std::ostream& operator<<(std::ostream& out, const Report& report);

// Every report MiscShowError received since the last ClearReports().
std::vector<Report> Reports();
void ClearReports();

// The plug-in's instance (attached on first use).
HINSTANCE PluginInstance();

// A file in a fresh temporary directory, removed with the fixture.
class TempDir {
public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const;
  // Writes bytes to a file and returns its path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
  std::string dir_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Opens a file for the plug-in as a host would; -1 on failure.
HFILE OpenForRead(const std::string& path);
HFILE OpenForWrite(const std::string& path);
void CloseFile(HFILE file);

class PluginTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Frees a block the plug-in handed over (after checking it is unlocked).
  void FreeOwned(HGLOBAL handle);

  uint32_t blocksBefore_ = 0;
  uint32_t palettesBefore_ = 0;
};
