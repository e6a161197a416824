/*
 * Gathers one file's small writes in a buffer and passes them on in large ones. WriteBehindBegin
 * installs the put and flush hooks; put appends, flushing first when the bytes do not fit, and
 * WriteBehindEnd removes the hooks, flushes and reports. They share g_behind, whose failed flag
 * stops further writing until WriteBehindEnd resets it.
 */
#include "gemimg/write_behind.h"

#include "stand_in_host.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

struct WriteBehind {
  HFILE file = HFILE_ERROR;
  std::vector<char> bytes;
  size_t used = 0;
  bool failed = false;
  int error = 0;
};

WriteBehind g_behind;

// The whole of count bytes, as the unbuffered _lwrite writes them.
bool WriteAll(HFILE file, const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t put = ::write(file, bytes + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

void Fail() {
  g_behind.failed = true;
  g_behind.error = errno;
}

// Writes out what was collected, before another call on the file.
void WriteBehindFlush() {
  if (g_behind.used == 0 || g_behind.failed) return;
  if (!WriteAll(g_behind.file, g_behind.bytes.data(), g_behind.used)) Fail();
  g_behind.used = 0;
}

// A collected _lwrite (the stand-in's file write hook); its result is
// _lwrite's.
UINT WriteBehindPut(const char* bytes, UINT count) {
  if (g_behind.failed) return static_cast<UINT>(HFILE_ERROR);
  if (count > g_behind.bytes.size() - g_behind.used) {
    WriteBehindFlush();
    if (g_behind.failed) return static_cast<UINT>(HFILE_ERROR);
  }
  // A block as large as the buffer goes straight out; order holds because anything collected was
  // flushed just above.
  if (count >= g_behind.bytes.size()) {
    if (!WriteAll(g_behind.file, bytes, count)) {
      Fail();
      return static_cast<UINT>(HFILE_ERROR);
    }
    return count;
  }
  std::memcpy(g_behind.bytes.data() + g_behind.used, bytes, count);
  g_behind.used += count;
  return count;
}

} // namespace

namespace standin {

void WriteBehindBegin(HFILE file, uint32_t bytes) {
  WriteBehindEnd();
  g_behind.file = file;
  g_behind.bytes.assign(bytes ? bytes : 1, 0);
  SetFileWriteHook(FileWriteHook{file, WriteBehindPut, WriteBehindFlush});
}

bool WriteBehindEnd() {
  if (g_behind.file == HFILE_ERROR) return true;
  SetFileWriteHook(FileWriteHook{});
  WriteBehindFlush();
  const bool ok = !g_behind.failed;
  const int error = g_behind.error;
  g_behind = WriteBehind{};
  // Set last, so that nothing done while resetting can overwrite the failed write's errno.
  if (!ok) errno = error;
  return ok;
}

} // namespace standin
