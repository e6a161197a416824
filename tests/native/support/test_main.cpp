// The main of every GoogleTest program here. GoogleTest's own exits 0 when
// tests were skipped, so ctest would show a program that ran nothing as
// passed; this one exits 77 (SKIP_RETURN_CODE) when a test skipped and none
// failed, and fails when the filter selected no test at all (a ctest entry
// that names a test the program does not hold).
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  if (failed) return failed;
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (::testing::GTEST_FLAG(list_tests)) return 0;
  if (run.test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matched: nothing ran\n");
    return 1;
  }
  if (run.skipped_test_count() > 0) {
    std::printf("%d of %d tests skipped (reasons above): reported as skipped\n",
                run.skipped_test_count(), run.test_to_run_count());
    return 77;
  }
  return 0;
}
