// The operating system's part for Windows (gemimg.exe).
#ifdef _WIN32

#include "gemimg/os.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <vector>

namespace os {

namespace {
// Holds the number of the first interrupt signal, 0 until one arrives. OnInterrupt sets it, Read
// and InterruptSignal look at it. The C runtime runs a Ctrl+C handler on a thread of its own,
// hence the volatile sig_atomic_t.
volatile std::sig_atomic_t g_interrupt = 0;
} // namespace

// Without _O_BINARY the runtime would turn CR LF into LF and take a Ctrl+Z byte as the end of the
// file, which ruins image data.
int OpenForReading(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }

// A negative descriptor is skipped, so the result of a failed open can be passed here as it is.
void Close(int fd) {
  if (fd >= 0) _close(fd);
}

// The copy can be closed like any other descriptor while stdin itself stays open.
int DuplicateStandardInput() { return _dup(_fileno(stdin)); }

// The handle still belongs to fd: closing fd ends it too, so it must not be closed separately.
// Windows handles carry 32 significant bits, so the narrowing to HFILE loses nothing, and a bad
// descriptor gives -1, which is HFILE_ERROR.
HFILE PluginHandle(int fd) { return static_cast<HFILE>(_get_osfhandle(fd)); }

// May return fewer bytes than asked for, 0 at the end of the file and -1 on failure. A pending
// interrupt also gives -1, without touching the file, so that a reading loop stops at its next
// call.
int64_t Read(int fd, void* buffer, size_t size) {
  if (g_interrupt) return -1;
  // _read takes an unsigned count and refuses one above INT_MAX, so a larger request is cut to 1
  // GiB and the caller asks again for the rest.
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _read(fd, buffer, chunk);
}

bool WriteAll(int fd, const void* bytes, size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    // _write may take only part of the chunk, so the loop moves on by what was written. A size of
    // 0 never gets here and counts as success.
    int put = _write(fd, at, chunk);
    if (put <= 0) return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// _lseeki64 returns the new position, or -1 on failure, so one comparison covers both outcomes.
bool SeekTo(int fd, int64_t offset) { return _lseeki64(fd, offset, SEEK_SET) == offset; }

int64_t Offset(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

bool SetFileSize(int fd, int64_t size) { return _chsize_s(fd, size) == 0; }

// On success the stream owns fd: fclose closes it, and Close must not be called on it as well.
std::FILE* StreamOf(int fd, const char* mode) { return _fdopen(fd, mode); }

// The C runtime here has no streams of one's own making: streams without a
// file are copied to one first.
std::FILE* StreamWithHead(int, const std::vector<uint8_t>&) { return nullptr; }

// Reads errno, so call it right after the C runtime call that failed. Windows calls such as
// FlushFileBuffers and MoveFileExA report through GetLastError instead.
std::string LastError() { return std::strerror(errno); }

namespace {
FileStatus Status(const struct _stati64& st) {
  FileStatus status;
  status.exists = true;
  status.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  status.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
  status.size = static_cast<int64_t>(st.st_size);
  status.permissions = static_cast<unsigned>(st.st_mode & 0777);
  return status;
}
} // namespace

FileStatus StatusOfPath(const std::string& path) {
  struct _stati64 st;
  // Any failure, not only a missing file, gives a default FileStatus.
  return _stati64(path.c_str(), &st) == 0 ? Status(st) : FileStatus{};
}

FileStatus StatusOf(int fd) {
  struct _stati64 st;
  return _fstati64(fd, &st) == 0 ? Status(st) : FileStatus{};
}

// Clears the thread's last error, so that a nonzero code in PluginWriteError comes from a call
// made after this one.
void BeginCollectingWrites(int) { SetLastError(0); }
bool EndCollectingWrites() { return true; }
std::string PluginWriteError() {
  // Taken before anything else, since FormatMessageA can itself change the last error.
  const DWORD code = GetLastError();
  if (code == 0) return "";
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", ready to stand inside a longer line.
  while (n > 0 &&
         (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
    text[--n] = 0;
  return n ? std::string(text) : "system error " + std::to_string(code);
}
void ReserveFileSpace(int, int64_t) {}

// Never returns an empty string, which CreateUnnamedFile relies on when it looks at the last
// character.
std::string TemporaryDirectory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  // When the buffer is too small the call returns the size it needs, so n must be checked against
  // the buffer as well as against 0.
  if (n > 0 && n < sizeof buffer) return buffer;
  return ".";
}

// With dir "out", stem "a.img" and process 1234 the first name is "out/.a.img.gemimg-1234-0". The
// caller gets an open descriptor, and *path is set only on success.
int CreateUniqueFile(const std::string& dir, const std::string& stem, std::string* path) {
  static unsigned counter = 0;
  std::string prefix = dir.empty() || dir == "."     ? std::string()
                       : IsPathSeparator(dir.back()) ? dir
                                                     : dir + "/";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = prefix + "." + stem + ".gemimg-" + std::to_string(_getpid()) + "-" +
                            std::to_string(counter++);
    // _O_EXCL makes creation fail when the name exists, so a file already there is never opened or
    // overwritten.
    int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, 0666);
    if (fd >= 0) {
      *path = candidate;
      return fd;
    }
    // Only a taken name is worth another try; a missing directory, say, would fail the same way
    // each time.
    if (errno != EEXIST) break;
  }
  return -1;
}

int CreateUnnamedFile() {
  // Deleted by the system when its last handle closes, at the latest when
  // the process ends.
  const std::string dir = TemporaryDirectory();
  static unsigned counter = 0;
  std::string prefix = IsPathSeparator(dir.back()) ? dir : dir + "\\";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The "-s" before the number keeps these names apart from those of CreateUniqueFile, which has
    // a counter of its own.
    std::string candidate =
        prefix + ".gemimg.gemimg-" + std::to_string(_getpid()) + "-s" + std::to_string(counter++);
    int fd = _open(candidate.c_str(),
                   _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  return -1;
}

bool SyncFile(int fd) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != 0;
}

void StartWriteback(int) {} // FlushFileBuffers waits for each file alone

int DuplicateDescriptor(int fd) { return _dup(fd); }

bool SyncDirectory(const std::string&) { return true; } // renames are the system's to keep

bool SetPermissions(int, unsigned) { return true; } // no permission bits to keep

bool MoveIntoPlace(const std::string& path, const std::string& finalPath, bool replace,
                   std::string* error) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so path should lie on the same
  // volume as finalPath.
  if (MoveFileExA(path.c_str(), finalPath.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return true;
  }
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
    *error = "exists (use --force to overwrite it)";
  } else {
    *error = "cannot rename the finished file into place (error " + std::to_string(code) + ")";
  }
  return false;
}

void RemoveFile(const std::string& path) {
  if (!path.empty()) std::remove(path.c_str());
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

unsigned ProcessorCount() { return 1; }

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

bool HostFilePath(const std::string& path, std::string* out) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  // On success n is the length without the final zero; when the buffer is too small it is the size
  // needed. In both failing cases *out stays untouched.
  if (n == 0 || n >= sizeof full) return false;
  *out = full;
  return true;
}

int ProcessId() { return _getpid(); }

bool ProcessRuns(int pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Access denied means that there is a process with this number, only one that may not be opened.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process object is signalled once its process ends, and it can still be opened while someone
  // holds a handle to it. A wait of 0 ms that times out therefore means still running.
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

void GuardStandardDescriptors() {}

namespace {
// Only records the signal, and the first one wins; the work stops when Read next sees the flag.
void OnInterrupt(int signal) {
  if (!g_interrupt) g_interrupt = signal;
}
} // namespace

// The C runtime restores the default action before it calls a handler, so a second Ctrl+C ends the
// process at once.
void InstallInterruptHandlers() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

int InterruptSignal() { return g_interrupt; }

// False says that no workers ran; none of the tasks or events is touched.
bool RunInWorkers(size_t, unsigned, const WorkerTasks&, const WorkerEvents&) { return false; }

} // namespace os

#endif
