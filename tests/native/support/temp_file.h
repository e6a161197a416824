// What a writer made: a temporary file handed to `write`, read back whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// The bytes `write(file)` left in a fresh temporary file; empty when none
// could be made.
template <class Write> std::vector<uint8_t> BytesWrittenBy(Write write) {
  std::FILE* file = std::tmpfile();
  if (!file) return {};
  write(file);
  std::vector<uint8_t> bytes;
  std::rewind(file);
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(file);
  return bytes;
}
