// The operating system's part for Linux and other POSIX systems.
#ifndef _WIN32

#include "gemimg/os.h"

#include "write_behind.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace os {

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

HFILE PluginHandle(int fd) { return fd; }

int64_t Read(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool WriteAll(int fd, const void* bytes, size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t put = ::write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool SeekTo(int fd, int64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool SetFileSize(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

std::FILE* StreamOf(int fd, const char* mode) { return ::fdopen(fd, mode); }

std::string LastError() { return std::strerror(errno); }

namespace {
FileStatus Status(const struct stat& st) {
  FileStatus status;
  status.exists = true;
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.size = static_cast<int64_t>(st.st_size);
  return status;
}
} // namespace

FileStatus StatusOfPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? Status(st) : FileStatus{};
}

FileStatus StatusOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? Status(st) : FileStatus{};
}

// Large enough that a scan line of the widest images rarely goes out alone.
constexpr uint32_t CollectedWriteBytes = 1 << 18;
void BeginCollectingWrites(int fd) { standin::WriteBehindBegin(fd, CollectedWriteBytes); }
bool EndCollectingWrites() { return standin::WriteBehindEnd(); }

void ReserveFileSpace(int fd, int64_t bytes) {
#ifdef __linux__
  if (fd >= 0 && bytes > 0) (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

std::string TemporaryDirectory() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "/tmp";
}

int CreateUniqueFile(const std::string& dir, const std::string& stem, std::string* path) {
  std::string pattern = (dir.empty() || dir == "." ? std::string() : dir + (dir.back() == '/' ? "" : "/")) +
                        "." + stem + ".gemimg-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  if (fd < 0) return -1;
  // mkstemp makes the file private; an output gets the usual permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  *path = buffer.data();
  return fd;
}

bool MoveIntoPlace(const std::string& path, const std::string& finalPath, bool replace,
                   std::string* error) {
  if (replace) {
    if (::rename(path.c_str(), finalPath.c_str()) == 0) return true;
  } else {
    // link() refuses an existing name, so no output is ever clobbered.
    if (::link(path.c_str(), finalPath.c_str()) == 0) {
      ::unlink(path.c_str());
      return true;
    }
    if (errno == EEXIST) {
      *error = "exists (use --force to overwrite it)";
      return false;
    }
    // File systems without hard links: check, then rename.
    if (!StatusOfPath(finalPath).exists && ::rename(path.c_str(), finalPath.c_str()) == 0) return true;
    if (StatusOfPath(finalPath).exists) {
      *error = "exists (use --force to overwrite it)";
      return false;
    }
  }
  *error = "cannot rename the finished file into place: " + LastError();
  return false;
}

void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

void UseBinaryStandardStreams() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }
bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

unsigned ProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

bool IsPathSeparator(char c) { return c == '/'; }

bool HostFilePath(const std::string& path, std::string* out) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  std::string full = std::string("Z:") + resolved;
  std::free(resolved);
  for (char& c : full) {
    if (c == '/') c = '\\';
  }
  *out = full;
  return true;
}

namespace {
volatile std::sig_atomic_t g_interrupt = 0;
void OnInterrupt(int signal) { g_interrupt = signal; }
} // namespace

void InstallInterruptHandlers() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

int InterruptSignal() { return g_interrupt; }

namespace {

// A message travels from a worker to the parent as one write of at most
// PIPE_BUF bytes, so the messages of several workers never interleave.
struct WireHeader {
  uint32_t index;
  uint32_t length;
};
static_assert(sizeof(WireHeader) + WorkerMessageLimit <= PIPE_BUF, "one atomic pipe write");

void Send(int fd, uint32_t index, std::string text) {
  if (text.size() > WorkerMessageLimit) text.resize(WorkerMessageLimit);
  char buffer[sizeof(WireHeader) + WorkerMessageLimit];
  WireHeader header{index, static_cast<uint32_t>(text.size())};
  std::memcpy(buffer, &header, sizeof header);
  std::memcpy(buffer + sizeof header, text.data(), text.size());
  size_t length = sizeof header + text.size();
  while (::write(fd, buffer, length) < 0 && errno == EINTR) {
  }
}

bool ReadExactly(int fd, void* buffer, size_t length) {
  auto* out = static_cast<char*>(buffer);
  while (length) {
    ssize_t got = ::read(fd, out, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

} // namespace

bool RunInWorkers(size_t count, unsigned jobs, const std::function<std::string(size_t)>& task,
                  const std::function<void(size_t, const std::string&)>& onMessage) {
  if (jobs == 0) return false;
  void* shared = ::mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  int fds[2];
  if (::pipe(fds) != 0) {
    ::munmap(shared, sizeof(std::atomic<uint32_t>));
    return false;
  }
  auto* next = new (shared) std::atomic<uint32_t>(0);
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<pid_t> workers;
  for (unsigned w = 0; w < jobs; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      for (;;) {
        if (InterruptSignal()) break;
        uint32_t index = next->fetch_add(1);
        if (index >= count) break;
        Send(fds[1], index, task(index));
      }
      ::_exit(0);
    }
    if (pid > 0) workers.push_back(pid);
  }
  ::close(fds[1]);
  if (workers.empty()) {
    ::close(fds[0]);
    ::munmap(shared, sizeof(std::atomic<uint32_t>));
    return false;
  }
  WireHeader header;
  while (ReadExactly(fds[0], &header, sizeof header)) {
    std::string text(header.length, '\0');
    if (header.length && !ReadExactly(fds[0], text.data(), text.size())) break;
    if (header.index < count) onMessage(header.index, text);
  }
  ::close(fds[0]);
  for (pid_t pid : workers) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::munmap(shared, sizeof(std::atomic<uint32_t>));
  return true;
}

} // namespace os

#endif
