// The operating system's part for Linux and other POSIX systems.
#ifndef _WIN32

#include "gemimg/os.h"

#include "gemimg/write_behind.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace os {

// ---- Interrupts -----------------------------------------------------------------
//
// The handler sets a flag and writes a byte into a pipe of our own; every
// wait polls that pipe beside what it waits for, so an interrupt that comes
// just before a wait still ends it (a flag alone would be seen only after
// the wait). Handlers are installed without SA_RESTART.

namespace {
volatile std::sig_atomic_t g_interrupt = 0;
int g_wake[2] = {-1, -1}; // read end, write end

void Wake() {
  if (g_wake[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_wake[1], &byte, 1);
    errno = saved;
  }
}

void OnInterrupt(int signal) {
  if (!g_interrupt) g_interrupt = signal;
  Wake();
}

void OnChild(int) { Wake(); }

void OpenWakePipe() {
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (::pipe(g_wake) != 0) return;
  for (int fd : g_wake) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

void DrainWakePipe() {
  char bytes[64];
  while (g_wake[0] >= 0 && ::read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = signal == SIGCHLD ? SA_NOCLDSTOP : 0;
  ::sigaction(signal, &action, nullptr);
}

// Waits until fd has something to read (or has ended), an interrupt came,
// or, with a child watch, a child ended. False on an interrupt.
bool WaitReadable(int fd) {
  for (;;) {
    if (g_interrupt) return false;
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int n = ::poll(fds, g_wake[0] >= 0 ? 2 : 1, -1);
    if (g_interrupt) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return true; // let the read say what is wrong
    }
    if (fds[0].revents) return true;
    DrainWakePipe(); // a child's end, seen by whoever waits for children
  }
}
} // namespace

void InstallInterruptHandlers() {
  if (g_wake[0] < 0) OpenWakePipe();
  Handle(SIGINT, OnInterrupt);
  Handle(SIGTERM, OnInterrupt);
}

int InterruptSignal() { return g_interrupt; }

// ---- Descriptors ------------------------------------------------------------

int OpenForReading(const std::string& path) {
  // Never waits in open(), whatever the file turns out to be; a regular file
  // is then read as usual.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

int DuplicateStandardInput() { return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3); }

HFILE PluginHandle(int fd) { return fd; }

int64_t Read(int fd, void* buffer, size_t size) {
  for (;;) {
    // Waiting first: a FIFO no writer has opened yet reads as ended, but
    // polls as not ready.
    if (!WaitReadable(fd)) {
      errno = EINTR;
      return -1;
    }
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
}

bool WriteAll(int fd, const void* bytes, size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t put = ::write(fd, at, size);
    if (put < 0 && errno == EINTR && !g_interrupt) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool SeekTo(int fd, int64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t Offset(int fd) { return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR)); }

bool SetFileSize(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

std::FILE* StreamOf(int fd, const char* mode) { return ::fdopen(fd, mode); }

#if defined(__GLIBC__) || defined(__linux__)
namespace {
struct HeadStream {
  int fd;
  std::vector<uint8_t> head;
  size_t at = 0;
};

ssize_t ReadHeadStream(void* cookie, char* buffer, size_t size) {
  auto* stream = static_cast<HeadStream*>(cookie);
  if (stream->at < stream->head.size()) {
    const size_t n = std::min(size, stream->head.size() - stream->at);
    std::memcpy(buffer, stream->head.data() + stream->at, n);
    stream->at += n;
    return static_cast<ssize_t>(n);
  }
  return static_cast<ssize_t>(Read(stream->fd, buffer, size));
}

int CloseHeadStream(void* cookie) {
  delete static_cast<HeadStream*>(cookie);
  return 0;
}
} // namespace

std::FILE* StreamWithHead(int fd, const std::vector<uint8_t>& head) {
  auto* cookie = new HeadStream{fd, head};
  cookie_io_functions_t functions{ReadHeadStream, nullptr, nullptr, CloseHeadStream};
  std::FILE* stream = ::fopencookie(cookie, "rb", functions);
  if (!stream) delete cookie;
  return stream;
}
#else
std::FILE* StreamWithHead(int, const std::vector<uint8_t>&) { return nullptr; }
#endif

std::string LastError() { return std::strerror(errno); }

namespace {
FileStatus Status(const struct stat& st) {
  FileStatus status;
  status.exists = true;
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.size = static_cast<int64_t>(st.st_size);
  status.permissions = static_cast<unsigned>(st.st_mode & 07777);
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

// ---- Writing ------------------------------------------------------------------

// Large enough that a scan line of the widest images rarely goes out alone.
constexpr uint32_t CollectedWriteBytes = 1 << 18;
void BeginCollectingWrites(int fd) { standin::WriteBehindBegin(fd, CollectedWriteBytes); }
bool EndCollectingWrites() { return standin::WriteBehindEnd(); }
std::string PluginWriteError() { return ""; }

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

namespace {
std::string InDirectory(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Read once: gemimg never sets the mask, and reading it means setting it.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}
} // namespace

int CreateUniqueFile(const std::string& dir, const std::string& stem, std::string* path) {
  std::string pattern =
      InDirectory(dir, "." + stem + ".gemimg-" + std::to_string(::getpid()) + "-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // mkstemp makes the file private; an output gets the usual permissions.
  ::fchmod(fd, NewFileMode());
  *path = buffer.data();
  return fd;
}

int CreateUnnamedFile() {
  const std::string dir = TemporaryDirectory();
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern =
      InDirectory(dir, ".gemimg.gemimg-" + std::to_string(::getpid()) + "-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int made = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (made >= 0) ::unlink(buffer.data());
  return made;
}

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

void StartWriteback(int fd) {
#ifdef __linux__
  // The writes are queued for the disk now, a group's together; the fsync
  // that follows finds them done or under way instead of starting them.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

int DuplicateDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool SetPermissions(int fd, unsigned permissions) {
  return ::fchmod(fd, static_cast<mode_t>(permissions)) == 0;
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
    if (!StatusOfPath(finalPath).exists && ::rename(path.c_str(), finalPath.c_str()) == 0)
      return true;
    if (StatusOfPath(finalPath).exists) {
      *error = "exists (use --force to overwrite it)";
      return false;
    }
  }
  *error = errno == EISDIR ? "is a directory"
                           : "cannot rename the finished file into place: " + LastError();
  return false;
}

void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// ---- The process ---------------------------------------------------------------

void UseBinaryStandardStreams() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }
bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

unsigned ProcessorCount() {
#if defined(__linux__)
  // The processors this process may run on (taskset, a container's share).
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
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

int ProcessId() { return static_cast<int>(::getpid()); }

bool ProcessRuns(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened the other way round: every transfer on it fails.
    int guard = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (guard >= 0 && guard != fd) {
      ::dup2(guard, fd);
      ::close(guard);
    }
  }
}

// ---- Workers --------------------------------------------------------------------

namespace {

// Messages travel from a worker to the parent as single writes of at most
// PIPE_BUF bytes, so the messages of several workers never interleave.
enum : uint32_t { Started = 0, Finished = 1 };
struct WireHeader {
  uint32_t index;
  uint32_t kind;
  int32_t worker;
  uint32_t length;
};
static_assert(sizeof(WireHeader) + WorkerMessageLimit <= PIPE_BUF, "one atomic pipe write");

void Send(int fd, uint32_t index, uint32_t kind, std::string text) {
  if (text.size() > WorkerMessageLimit) text.resize(WorkerMessageLimit);
  char buffer[sizeof(WireHeader) + WorkerMessageLimit];
  WireHeader header{index, kind, static_cast<int32_t>(::getpid()),
                    static_cast<uint32_t>(text.size())};
  std::memcpy(buffer, &header, sizeof header);
  std::memcpy(buffer + sizeof header, text.data(), text.size());
  size_t length = sizeof header + text.size();
  while (::write(fd, buffer, length) < 0 && errno == EINTR) {
  }
}

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

struct Worker {
  bool running = true;
  std::set<uint32_t> started; // tasks started whose message has not come
};

} // namespace

bool RunInWorkers(size_t count, unsigned jobs, const WorkerTasks& tasks,
                  const WorkerEvents& events) {
  if (jobs == 0) return false;
  void* shared =
      ::mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  int fds[2];
  if (::pipe(fds) != 0) {
    ::munmap(shared, sizeof(uint32_t));
    return false;
  }
  auto* next = static_cast<uint32_t*>(shared);
  *next = 0;
  InstallInterruptHandlers();
  Handle(SIGCHLD, OnChild);
  std::fflush(stdout);
  std::fflush(stderr);
  std::map<pid_t, Worker> workers;
  for (unsigned w = 0; w < jobs && !g_interrupt; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      Handle(SIGCHLD, SIG_DFL);
      OpenWakePipe(); // a worker's own: its interrupts are not its parent's
      const TaskReply reply = [&](size_t index, const std::string& message) {
        Send(fds[1], static_cast<uint32_t>(index), Finished, message);
      };
      for (;;) {
        if (g_interrupt) break;
        const uint32_t index = __atomic_fetch_add(next, 1u, __ATOMIC_SEQ_CST);
        if (index >= count) break;
        Send(fds[1], index, Started, std::string());
        tasks.run(index, reply);
      }
      tasks.finish(reply);
      ::_exit(0);
    }
    if (pid > 0) workers[pid] = Worker{};
  }
  ::close(fds[1]);
  if (workers.empty()) {
    ::close(fds[0]);
    ::munmap(shared, sizeof(uint32_t));
    Handle(SIGCHLD, SIG_DFL);
    return false;
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  std::string pending; // bytes read, not yet a whole message
  bool open = true, forwarded = false;
  auto readMessages = [&] {
    char buffer[1 << 16];
    for (;;) {
      ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got > 0) {
        pending.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got == 0) open = false;
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    WireHeader header;
    while (pending.size() >= sizeof header) {
      std::memcpy(&header, pending.data(), sizeof header);
      if (pending.size() < sizeof header + header.length) break;
      std::string text = pending.substr(sizeof header, header.length);
      pending.erase(0, sizeof header + header.length);
      auto worker = workers.find(header.worker);
      if (header.index >= count || worker == workers.end()) continue;
      if (header.kind == Started) {
        worker->second.started.insert(header.index);
      } else if (worker->second.started.erase(header.index)) {
        events.finished(header.index, text);
      }
    }
  };
  auto reap = [&](bool wait) {
    for (auto& [pid, worker] : workers) {
      if (!worker.running) continue;
      int status = 0;
      pid_t done;
      while ((done = ::waitpid(pid, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
      }
      if (done != pid) continue;
      worker.running = false;
      // Everything it wrote is in the pipe now: its last messages may have
      // come after the messages were read.
      if (!worker.started.empty()) readMessages();
      const std::set<uint32_t> lost = std::move(worker.started);
      worker.started.clear();
      for (uint32_t index : lost) events.lost(index, pid, HowItEnded(status));
    }
  };
  while (open) {
    if (g_interrupt && !forwarded) {
      // A signal to the parent alone stops the batch as Ctrl-C does.
      for (auto& [pid, worker] : workers) {
        if (worker.running) ::kill(pid, g_interrupt);
      }
      forwarded = true;
    }
    struct pollfd wait[2] = {{fds[0], POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0 && errno != EINTR) break;
    DrainWakePipe();
    readMessages(); // messages first: a worker's last message precedes its end
    reap(false);
  }
  reap(true);
  ::close(fds[0]);
  ::munmap(shared, sizeof(uint32_t));
  Handle(SIGCHLD, SIG_DFL);
  return true;
}

} // namespace os

#endif
