// File access on handles the host opened: HFILE is a POSIX descriptor.
#include "internal.h"

#include <cerrno>
#include <unistd.h>

namespace {
standin::FileWriteHook g_hook;

// The error value is ruled out first, so a hook whose file is HFILE_ERROR matches no call.
bool Hooked(HFILE file) { return file != HFILE_ERROR && file == g_hook.file; }
} // namespace

void standin::SetFileWriteHook(const FileWriteHook& hook) { g_hook = hook; }

// Loops until the request is met, the file ends or an error occurs. Enter runs first, so an
// injected failure neither flushes the hook nor moves the file position.
UINT WINAPI _lread(HFILE file, LPVOID buffer, UINT bytes) {
  uint32_t limit = 0;
  UINT over = 0;
  switch (standin::detail::Enter(standin::Call::Read, &limit)) {
  case standin::detail::Fault::Fail: return static_cast<UINT>(HFILE_ERROR);
  // Only lowers the request: a limit of 10 turns 100 bytes into 10, while a limit of 200 leaves
  // 100.
  case standin::detail::Fault::Short: bytes = bytes < limit ? bytes : limit; break;
  // Changes only the returned count. The loop still stores at most the requested bytes, so asking
  // for 16 with 4 extra returns 20.
  case standin::detail::Fault::Over: over = limit; break;
  case standin::detail::Fault::None: break;
  }
  if (Hooked(file)) g_hook.flush();
  auto* out = static_cast<uint8_t*>(buffer);
  UINT done = 0;
  while (done < bytes) {
    ssize_t got = ::read(file, out + done, bytes - done);
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply retried.
      if (errno == EINTR) continue;
      // Bytes already stored win over the error; the error value, 0xFFFFFFFF as a UINT, is
      // returned only if nothing was read.
      return done ? done : static_cast<UINT>(HFILE_ERROR);
    }
    if (got == 0) break; // end of file: a short read
    done += static_cast<UINT>(got);
  }
  return over ? bytes + over : done;
}

UINT WINAPI _lwrite(HFILE file, LPCCH buffer, UINT bytes) {
  uint32_t limit = 0;
  switch (standin::detail::Enter(standin::Call::Write, &limit)) {
  case standin::detail::Fault::Fail: return static_cast<UINT>(HFILE_ERROR);
  case standin::detail::Fault::Short: bytes = bytes < limit ? bytes : limit; break;
  case standin::detail::Fault::Over: // armed for reads only
  case standin::detail::Fault::None: break;
  }
  // The hook replaces the descriptor write entirely, and gets the length after any short fault has
  // cut it.
  if (Hooked(file)) return g_hook.write(buffer, bytes);
  UINT done = 0;
  while (done < bytes) {
    ssize_t put = ::write(file, buffer + done, bytes - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      // Unlike a read, a failure here discards the partial count, even if earlier passes wrote
      // something.
      return static_cast<UINT>(HFILE_ERROR);
    }
    done += static_cast<UINT>(put);
  }
  return done;
}

LONG WINAPI _llseek(HFILE file, LONG offset, int origin) {
  // A seek has no byte count to shorten, so a fault of any kind makes it fail.
  if (standin::detail::Enter(standin::Call::Seek) != standin::detail::Fault::None) {
    return HFILE_ERROR;
  }
  if (Hooked(file)) g_hook.flush();
  // Any origin other than FILE_CURRENT or FILE_END counts from the start of the file.
  int whence = origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : SEEK_SET;
  off_t at = ::lseek(file, offset, whence);
  return at < 0 ? HFILE_ERROR : static_cast<LONG>(at);
}
