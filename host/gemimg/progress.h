// The progress line of batch conversions: drawn on standard error only when
// standard error is a terminal (files done, bytes, rate); other lines printed
// meanwhile go above it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
  Progress(bool enabled, size_t files, int64_t bytes);
  ~Progress();
  void Advance(int64_t bytes);         // one more file done
  void Print(const std::string& line); // a message line for stderr
  void Finish();
  double Seconds() const;

private:
  void Draw(bool force);
  void Clear();

  bool enabled_;
  size_t files_;
  int64_t bytes_;
  size_t doneFiles_ = 0;
  int64_t doneBytes_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

std::string HumanBytes(double bytes);
