// The progress line.
#include "gemimg/progress.h"

#include <cstdio>

namespace {
// Keeps one status line on standard error, redrawn in place as files complete. Advance updates the
// counts and may draw; Print takes the line off the screen, writes its message, and draws the line
// again below it while files remain. Finish erases the line and turns drawing off; the destructor
// calls it too, and a second call finds nothing to erase.
constexpr int BarWidth = 24;
}

std::string HumanBytes(double bytes) {
  char text[32];
  if (bytes < 1024) std::snprintf(text, sizeof text, "%.0f B", bytes);
  else if (bytes < 1024.0 * 1024) std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024);
  else if (bytes < 1024.0 * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024));
  else std::snprintf(text, sizeof text, "%.2f GB", bytes / (1024.0 * 1024 * 1024));
  return text;
}

Progress::Progress(bool enabled, size_t files, int64_t bytes)
    : enabled_(enabled), files_(files), bytes_(bytes), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {
  if (enabled_) Draw(true);
}

Progress::~Progress() { Finish(); }

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Advance(int64_t bytes) {
  ++doneFiles_;
  if (bytes > 0) doneBytes_ += bytes;
  // The last file forces a draw, so the 100 ms limit in Draw cannot swallow the final count.
  if (enabled_) Draw(doneFiles_ == files_);
}

void Progress::Print(const std::string& line) {
  Clear();
  std::fprintf(stderr, "%s\n", line.c_str());
  if (enabled_ && doneFiles_ < files_) Draw(true);
}

void Progress::Finish() {
  Clear();
  enabled_ = false;
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void Progress::Draw(bool force) {
  auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  // Multiplying before dividing keeps the fraction: 5 of 10 files give 24 * 5 / 10 = 12 marks.
  // With no files the bar is full, which avoids a division by zero.
  int filled = files_ ? static_cast<int>(BarWidth * doneFiles_ / files_) : BarWidth;
  char bar[BarWidth + 1];
  for (int i = 0; i < BarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BarWidth] = '\0';
  double seconds = Seconds();
  std::string rate = seconds > 0.05 ? HumanBytes(doneBytes_ / seconds) + "/s" : "";
  std::fprintf(stderr, "\r[%s] %zu/%zu files  %s of %s  %s\033[K", bar, doneFiles_, files_,
               HumanBytes(static_cast<double>(doneBytes_)).c_str(),
               HumanBytes(static_cast<double>(bytes_)).c_str(), rate.c_str());
  std::fflush(stderr);
  drawn_ = true;
}
