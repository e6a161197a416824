// Running another program from a test, through the shell: whether it is
// installed, its standard output, and paths quoted for the command line.
// The one runner of the native tests (the peers netpbm and FFmpeg, gemimg).
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Whether the shell finds program NAME.
inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command (its standard error is the
// caller's to redirect). *status, if given: the command's exit status, or -1
// when it did not run or did not exit.
inline std::vector<uint8_t> RunCommand(const std::string& command, int* status = nullptr) {
  std::vector<uint8_t> out;
  if (status) *status = -1;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + got);
  const int ended = pclose(pipe);
  if (status && ended != -1 && WIFEXITED(ended)) *status = WEXITSTATUS(ended);
  return out;
}

// TEXT as one word of a shell command, whatever it holds.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
