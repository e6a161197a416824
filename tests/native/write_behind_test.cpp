// The stand-in's write-behind: the plug-in's _lwrite calls keep their
// results, counts and faults, the file ends up with the same bytes in the
// same order, and a failed collected write is not lost.
#include "gemimg/write_behind.h"
#include "stand_in.h"
#include "support/plugin_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The result stays unsigned as _lwrite returns it, so tests for failure compare it with
// HFILE_ERROR cast to UINT.
UINT Put(HFILE file, const std::string& text) {
  return _lwrite(file, text.data(), static_cast<UINT>(text.size()));
}

// Reads by path, not through the open handle, so it shows only what has really reached the file,
// not bytes still held back.
std::string FileText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class WriteBehindTest : public PluginTest {
protected:
  // Runs even when an ASSERT leaves a test early, so collecting does not carry over into the next
  // test.
  void TearDown() override {
    standin::WriteBehindEnd();
    PluginTest::TearDown();
  }
  TempDir dir_;
};

TEST_F(WriteBehindTest, CollectsSmallWritesInOrderAndKeepsEveryResult) {
  const std::string path = dir_.Path("out");
  HFILE file = OpenForWrite(path);
  standin::WriteBehindBegin(file, 8);
  standin::ResetCounts();
  EXPECT_EQ(Put(file, "abc"), 3u);
  // Three and four bytes make seven, which still fit in the buffer of eight.
  EXPECT_EQ(Put(file, "defg"), 4u);
  EXPECT_EQ(FileText(path), "") << "nothing has gone out yet";
  EXPECT_EQ(Put(file, "hi"), 2u); // does not fit: the first seven go out
  EXPECT_EQ(FileText(path), "abcdefg");
  // The waiting "hi" has to go out before these ten bytes, or the order in the file would change.
  EXPECT_EQ(Put(file, "0123456789"), 10u); // larger than the buffer: straight out
  EXPECT_EQ(FileText(path), "abcdefghi0123456789");
  EXPECT_EQ(Put(file, "z"), 1u);
  // One for each Put since the reset, collected or not; the number of real writes to the file does
  // not matter here.
  EXPECT_EQ(standin::CallCount(standin::Call::Write), 5u);
  EXPECT_TRUE(standin::WriteBehindEnd());
  EXPECT_EQ(FileText(path), "abcdefghi0123456789z");
  EXPECT_EQ(Put(file, "!"), 1u) << "after the end, writes go straight out";
  EXPECT_EQ(FileText(path), "abcdefghi0123456789z!");
  CloseFile(file);
}

TEST_F(WriteBehindTest, SeekAndReadSeeWhatWasWrittenBefore) {
  const std::string path = dir_.Path("out");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  standin::WriteBehindBegin(fd, 64);
  EXPECT_EQ(Put(fd, "header"), 6u);
  // "header" must reach the file before the position moves; "AD" then replaces bytes 2 and 3,
  // giving "heADer".
  EXPECT_EQ(_llseek(fd, 2, FILE_BEGIN), 2);
  EXPECT_EQ(Put(fd, "AD"), 2u);
  EXPECT_EQ(_llseek(fd, 0, FILE_BEGIN), 0);
  // The seventh byte stays zero and ends the string for the comparison.
  char back[7] = {};
  EXPECT_EQ(_lread(fd, back, 6), 6u);
  EXPECT_STREQ(back, "heADer");
  EXPECT_TRUE(standin::WriteBehindEnd());
  ::close(fd);
}

TEST_F(WriteBehindTest, FaultsStillFireOnTheCall) {
  const std::string path = dir_.Path("out");
  HFILE file = OpenForWrite(path);
  standin::WriteBehindBegin(file, 64);
  standin::FailNth(standin::Call::Write, 2);
  EXPECT_EQ(Put(file, "one"), 3u);
  EXPECT_EQ(Put(file, "two"), static_cast<UINT>(HFILE_ERROR));
  // The count starts afresh when the fault is set: the next write takes two of its five bytes, so
  // only "th" is collected.
  standin::ShortNth(standin::Call::Write, 1, 2);
  EXPECT_EQ(Put(file, "three"), 2u);
  EXPECT_TRUE(standin::WriteBehindEnd());
  EXPECT_EQ(FileText(path), "oneth");
  CloseFile(file);
}

TEST_F(WriteBehindTest, AFailedCollectedWriteFailsTheLaterCallsAndTheEnd) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  standin::WriteBehindBegin(fd, 4);
  EXPECT_EQ(Put(fd, "abc"), 3u);
  EXPECT_EQ(Put(fd, "de"), static_cast<UINT>(HFILE_ERROR)) << "the first three could not go out";
  // One byte would fit in the buffer, but the earlier failure persists until collecting begins
  // again.
  EXPECT_EQ(Put(fd, "f"), static_cast<UINT>(HFILE_ERROR));
  EXPECT_FALSE(standin::WriteBehindEnd());

  // A new begin clears the failure, so "abc" is accepted again and fails only when the end writes
  // it out.
  standin::WriteBehindBegin(fd, 4);
  EXPECT_EQ(Put(fd, "abc"), 3u);
  EXPECT_FALSE(standin::WriteBehindEnd()) << "the last bytes fail at the end";
  ::close(fd);
}

} // namespace
