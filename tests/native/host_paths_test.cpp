// gemimg's names for files: the parts of a path (a backslash is a character
// of a name on POSIX systems), the names of its temporaries, and the key by
// which two outputs are the same file.
#include "gemimg/host_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostPathsTest, APathSplitsAtSlashesOnly) {
  struct {
    const char* path;
    const char* directory;
    const char* base;
    const char* png; // ReplaceExtension(path, ".png")
  } cases[] = {
      {"a.img", ".", "a.img", "a.png"},           {"dir/a.img", "dir", "a.img", "dir/a.png"},
      {"/a.img", "/", "a.img", "/a.png"},         {"a\\\\b.img", ".", "a\\\\b.img", "a\\\\b.png"},
      {"x.d\\\\b", ".", "x.d\\\\b", "x.png"},     {"x.d/b", "x.d", "b", "x.d/b.png"},
      {".hidden", ".", ".hidden", ".hidden.png"}, {"dir/.img", "dir", ".img", "dir/.img.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(ReplaceExtension(c.path, ".png"), c.png) << c.path;
  }
  EXPECT_EQ(JoinPath(".", "a.png"), "a.png");
  EXPECT_EQ(JoinPath("out", "sub/a.png"), "out/sub/a.png");
  EXPECT_EQ(JoinPath("out/", "a.png"), "out/a.png");
  EXPECT_EQ(JoinPath("a\\\\", "b.png"), "a\\\\/b.png");
}

TEST(HostPathsTest, TemporariesAreToldByTheirNames) {
  struct {
    const char* name;
    bool temporary;
    int pid;
  } cases[] = {
      {".a.png.gemimg-1234-AbCdEf", true, 1234},
      {".a.png.gemimg-1-x", true, 1},
      {".x.img.gemimg-99-y.img", true, 99},
      {"a.png.gemimg-1234-AbCdEf", false, 0}, // no leading dot
      {".a.png.gemimg-XXXXXX", false, 0},     // no process id
      {".a.png.gemimg--AbC", false, 0},
      {".a.png.gemimg-12", false, 0},
      {"..gemimg-12-x", false, 0}, // no name
      {".a.png", false, 0},
  };
  for (const auto& c : cases) {
    int pid = 0;
    EXPECT_EQ(IsTemporaryName(c.name, &pid), c.temporary) << c.name;
    if (c.temporary) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

TEST(HostPathsTest, EverySpellingOfAnOutputHasOneKey) {
  EXPECT_EQ(OutputKey("out/s.png"), OutputKey("./out/s.png"));
  EXPECT_EQ(OutputKey("out/s.png"), OutputKey("out//x/../s.png"));
  EXPECT_NE(OutputKey("out/s.png"), OutputKey("out/S.png")) << "names keep their case here";
  EXPECT_NE(OutputKey("a\\\\b.png"), OutputKey("a/b.png"));
}

} // namespace
