// The real files the corpus tests run on. ctest runs each corpus test once
// a file (corpus/<program>/<file>, the file named by GEMIMG_CORPUS_FILE), so
// that a failure names the file, and once for the checks over the whole
// corpus (corpus/<program>); run by hand, a program takes every file.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace corpus {

inline std::string Dir() { return GEMIMG_CORPUS_DIR; }
inline std::string Path(const std::string& name) { return Dir() + "/" + name; }

// Every *.img of the corpus folder, sorted; none when there is no corpus.
inline std::vector<std::string> AllFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(Dir().c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".img") == 0) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files of the per-file tests: the one ctest names, else all.
inline std::vector<std::string> Files() {
  const char* one = std::getenv("GEMIMG_CORPUS_FILE");
  if (one && *one) return {one};
  return AllFiles();
}

// A file name as a test name: letters and digits kept, the rest '_'.
inline std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

} // namespace corpus

// The per-file tests of a fixture FIXTURE (a ::testing::TestWithParam of
// the file's name): instantiated as File/FIXTURE.Case/name.
#define CORPUS_FILE_TESTS(fixture)                                                                 \
  GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(fixture);                                          \
  INSTANTIATE_TEST_SUITE_P(File, fixture, ::testing::ValuesIn(::corpus::Files()),                  \
                           ::corpus::TestName)

// Skips a whole-corpus check where there is no corpus.
#define NEED_CORPUS()                                                                              \
  do {                                                                                             \
    if (::corpus::AllFiles().empty()) GTEST_SKIP() << "no corpus at " << ::corpus::Dir();          \
  } while (0)
