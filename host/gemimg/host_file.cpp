// Host-side file operations for both builds.
#include "gemimg/host_file.h"

#include "gemimg/raster.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include "gemimg/write_behind.h"
#include <unistd.h>
#endif

namespace fs = std::filesystem;

int OpenForReading(const std::string& path) {
#ifdef _WIN32
  return _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

void CloseDescriptor(int fd) {
  if (fd < 0) return;
#ifdef _WIN32
  _close(fd);
#else
  ::close(fd);
#endif
}

HFILE FileHandle(int fd) {
#ifdef _WIN32
  return static_cast<HFILE>(_get_osfhandle(fd));
#else
  return fd;
#endif
}

void ReserveFileSpace(int fd, int64_t bytes) {
#ifdef __linux__
  if (fd >= 0 && bytes > 0) (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

#ifdef _WIN32
void BeginCollectingWrites(int) {}
bool EndCollectingWrites() { return true; }
#else
// Large enough that a scan line of the widest images rarely goes out alone.
constexpr uint32_t CollectedWriteBytes = 1 << 18;
void BeginCollectingWrites(int fd) { standin::WriteBehindBegin(FileHandle(fd), CollectedWriteBytes); }
bool EndCollectingWrites() { return standin::WriteBehindEnd(); }
#endif

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string LastSystemError() { return std::strerror(errno); }

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  char last = dir.back();
  return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

std::string ReplaceExtension(const std::string& path, const char* extension) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    return path + extension;
  }
  return path.substr(0, dot) + extension;
}

namespace {
std::string SystemTempDirectory() {
  const char* names[] = {"TMPDIR", "TMP", "TEMP"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
#ifdef _WIN32
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  if (n > 0 && n < sizeof buffer) return buffer;
  return ".";
#else
  return "/tmp";
#endif
}
} // namespace

TempFile CreateTempFile(const std::string& finalPath) {
  std::string dir = finalPath.empty() ? SystemTempDirectory() : DirectoryOf(finalPath);
  std::string stem = finalPath.empty() ? std::string("gemimg") : BaseName(finalPath);
  TempFile temp;
#ifdef _WIN32
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = JoinPath(dir, "." + stem + ".gemimg-" + std::to_string(_getpid()) +
                                              "-" + std::to_string(counter++));
    int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, 0666);
    if (fd >= 0) {
      temp.path = candidate;
      temp.fd = fd;
      return temp;
    }
    if (errno != EEXIST) break;
  }
#else
  std::string pattern = JoinPath(dir, "." + stem + ".gemimg-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  if (fd >= 0) {
    // mkstemp makes the file private; an output gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    temp.path = buffer.data();
    temp.fd = fd;
    return temp;
  }
#endif
  throw ImageError("cannot create a file in " + dir + ": " + LastSystemError());
}

bool CommitTempFile(const std::string& tempPath, const std::string& finalPath, bool force,
                    std::string* error) {
#ifdef _WIN32
  if (MoveFileExA(tempPath.c_str(), finalPath.c_str(), force ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return true;
  }
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
    *error = "exists (use --force to overwrite it)";
  } else {
    *error = "cannot rename the finished file into place (error " + std::to_string(code) + ")";
  }
  return false;
#else
  if (force) {
    if (::rename(tempPath.c_str(), finalPath.c_str()) == 0) return true;
  } else {
    // link() refuses an existing name, so no output is ever clobbered.
    if (::link(tempPath.c_str(), finalPath.c_str()) == 0) {
      ::unlink(tempPath.c_str());
      return true;
    }
    if (errno == EEXIST) {
      *error = "exists (use --force to overwrite it)";
      return false;
    }
    // Filesystems without hard links: check, then rename.
    if (!PathExists(finalPath) && ::rename(tempPath.c_str(), finalPath.c_str()) == 0) return true;
    if (PathExists(finalPath)) {
      *error = "exists (use --force to overwrite it)";
      return false;
    }
  }
  *error = "cannot rename the finished file into place: " + LastSystemError();
  return false;
#endif
}

void RemoveFile(const std::string& path) {
  if (!path.empty()) std::remove(path.c_str());
}

bool CopyToStandardOutput(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  char buffer[65536];
  bool ok = true;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, stdout) != n) {
      ok = false;
      break;
    }
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  return std::fflush(stdout) == 0 && ok;
}

std::string CopyStandardInputToTemp() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  TempFile temp = CreateTempFile("");
  std::FILE* out = fdopen(temp.fd, "wb");
  if (!out) {
    CloseDescriptor(temp.fd);
    RemoveFile(temp.path);
    throw ImageError("cannot buffer standard input");
  }
  char buffer[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (std::fwrite(buffer, 1, n, out) != n) ok = false;
  }
  if (std::ferror(stdin)) ok = false;
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    RemoveFile(temp.path);
    throw ImageError("cannot buffer standard input");
  }
  return temp.path;
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

unsigned ProcessorCount() {
#ifdef _WIN32
  return 1;
#else
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
#endif
}

std::vector<std::string> FilesUnder(const std::string& dir,
                                    const std::vector<std::string>& extensions) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
    found.push_back(fs::relative(it->path(), dir, ec).generic_string());
  }
  if (ec) throw ImageError("cannot list " + dir + ": " + ec.message());
  std::sort(found.begin(), found.end());
  return found;
}

void MakeDirectories(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || IsDirectory(dir)) return;
  fs::create_directories(dir, ec);
  if (ec) throw ImageError("cannot create the folder " + dir + ": " + ec.message());
}
