// Host-side files for both builds; the system calls are in os_*.cpp.
#include "gemimg/host_file.h"

#include "gemimg/os.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

InputFile::InputFile(const std::string& name) : name_(name), path_(name) {
  if (name == "-") {
    TempFile temp = CreateTempFile("");
    staged_ = path_ = temp.path;
    fd_ = temp.fd;
    char buffer[65536];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      if (!os::WriteAll(fd_, buffer, n)) ok = false;
    }
    if (std::ferror(stdin) || !ok || !os::SeekTo(fd_, 0)) {
      os::Close(fd_);
      os::RemoveFile(staged_);
      throw InputError("cannot buffer standard input");
    }
  } else {
    fd_ = os::OpenForReading(name);
    if (fd_ < 0) throw InputError("cannot open the file: " + os::LastError());
  }
  size_ = os::StatusOf(fd_).size;
}

InputFile::~InputFile() {
  if (stream_) {
    std::fclose(stream_);
  } else {
    os::Close(fd_);
  }
  os::RemoveFile(staged_);
}

size_t InputFile::Peek(uint8_t* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    int64_t n = os::Read(fd_, bytes + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  os::SeekTo(fd_, 0);
  return got;
}

std::FILE* InputFile::Stream() {
  if (!stream_) {
    os::SeekTo(fd_, 0);
    stream_ = os::StreamOf(fd_, "rb");
    if (!stream_) throw InputError("cannot open the file: " + os::LastError());
  } else if (std::fseek(stream_, 0, SEEK_SET) != 0) {
    throw InputError("cannot read the file again: " + os::LastError());
  }
  return stream_;
}

TempFile CreateTempFile(const std::string& finalPath) {
  std::string dir = finalPath.empty() ? os::TemporaryDirectory() : DirectoryOf(finalPath);
  std::string stem = finalPath.empty() ? std::string("gemimg") : BaseName(finalPath);
  TempFile temp;
  temp.fd = os::CreateUniqueFile(dir, stem, &temp.path);
  if (temp.fd < 0) throw OutputError("cannot create a file in " + dir + ": " + os::LastError());
  return temp;
}

bool CommitTempFile(const std::string& tempPath, const std::string& finalPath, bool force,
                    std::string* error) {
  return os::MoveIntoPlace(tempPath, finalPath, force, error);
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

bool PathExists(const std::string& path) { return os::StatusOfPath(path).exists; }
bool IsDirectory(const std::string& path) { return os::StatusOfPath(path).directory; }
int64_t FileSizeOf(const std::string& path) { return os::StatusOfPath(path).size; }

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) return i;
  }
  return std::string::npos;
}
} // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return IsSeparator(dir.back()) ? dir + name : dir + "/" + name;
}

std::string ReplaceExtension(const std::string& path, const char* extension) {
  size_t dot = path.find_last_of('.');
  size_t slash = LastSeparator(path);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    return path + extension;
  }
  return path.substr(0, dot) + extension;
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
  if (ec) throw InputError("cannot list " + dir + ": " + ec.message());
  std::sort(found.begin(), found.end());
  return found;
}

void MakeDirectories(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || IsDirectory(dir)) return;
  fs::create_directories(dir, ec);
  if (ec) throw OutputError("cannot create the folder " + dir + ": " + ec.message());
}
