// A small check harness for the test programs that run under Wine (no
// GoogleTest for MinGW here): CHECK records a pass or a failure with its
// place, and Summary() prints "N passed, M failed" and gives the exit code.
#pragma once

#include <cstdio>
#include <string>

namespace winecheck {
void Record(bool ok, const char* file, int line, const std::string& what);
int Summary(const char* program);
} // namespace winecheck

#define CHECK(cond) ::winecheck::Record((cond), __FILE__, __LINE__, #cond)
#define CHECK_EQ(a, b)                                                                             \
  do {                                                                                             \
    auto check_a_ = (a);                                                                           \
    auto check_b_ = (b);                                                                           \
    ::winecheck::Record(check_a_ == check_b_, __FILE__, __LINE__,                                  \
                        std::string(#a " == " #b " (") + std::to_string(check_a_) + " vs " +       \
                            std::to_string(check_b_) + ")");                                       \
  } while (0)
