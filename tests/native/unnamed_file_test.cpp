// The staging copy of a stream goes into an unnamed file: O_TMPFILE where
// the kernel and file system give it, else a named file unlinked at once.
// Here open(2) refuses O_TMPFILE as an old kernel or a file system without
// it would, and the staging folder must stay empty whichever way the file
// was made. (The program's own open() stands in front of the C library's.)
#include "gemimg/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
bool g_refuseTmpfile = false;
int g_refused = 0;

int OpenThrough(const char* name, const char* path, int flags, int mode) {
  if (g_refuseTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
    ++g_refused;
    errno = EOPNOTSUPP;
    return -1;
  }
  using Open = int (*)(const char*, int, ...);
  const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}

int ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}
} // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeOf(flags, args);
  va_end(args);
  return OpenThrough("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeOf(flags, args);
  va_end(args);
  return OpenThrough("open64", path, flags, mode);
}

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

class UnnamedFile : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/gemimg-unnamed-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmpdir_ = old, hadTmpdir_ = true;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    g_refuseTmpfile = false;
    if (hadTmpdir_) setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
    for (const std::string& name : Entries(dir_)) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, oldTmpdir_;
  bool hadTmpdir_ = false;
};

TEST_P(UnnamedFile, LeavesNothingInTheStagingFolderAndHoldsTheBytes) {
  const bool refused = GetParam();
  g_refuseTmpfile = refused;
  g_refused = 0;
  const int fd = os::CreateUnnamedFile();
  ASSERT_GE(fd, 0) << "no file in " << dir_;
  // Without O_TMPFILE the fallback was taken (the refusal was met).
  EXPECT_EQ(g_refused, refused ? 1 : 0);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{}) << "left in the staging folder";
  const std::string bytes = "staged bytes";
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  std::string back(bytes.size(), '\0');
  ASSERT_EQ(read(fd, &back[0], back.size()), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, bytes);
  close(fd);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, UnnamedFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "WithoutOTmpfile" : "WithOTmpfile";
                         });

} // namespace
