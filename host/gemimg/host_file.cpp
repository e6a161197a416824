// Host-side files for both builds; the system calls are in os_*.cpp.
#include "gemimg/host_file.h"

#include "gemimg/os.h"
#include "gemimg/wildcards.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char* StreamWords(const std::string& name) {
  return name == "-" ? "standard input" : "the stream";
}
} // namespace

int64_t StagedInputLimit() {
  const char* text = std::getenv("GEMIMG_STAGE_LIMIT");
  if (text && *text) {
    char* end = nullptr;
    // A value counts when the whole text is a number of zero or more: "65536" is taken, while
    // "64k" leaves end at the k and "-1" is below zero, so both fall through to the default. "0"
    // is accepted and makes Stage refuse every stream.
    long long value = std::strtoll(text, &end, 10);
    if (*end == '\0' && value >= 0) return value;
  }
  return (int64_t{1} << 31) - 1;
}

InputFile::InputFile(const std::string& name) : name_(name) {
  if (name == "-") {
    fd_ = os::DuplicateStandardInput();
    if (fd_ < 0) throw InputError("cannot read standard input: " + os::LastError());
    // A file given as standard input is read where it lies, from its start.
    seekable_ = os::StatusOf(fd_).regular && os::Offset(fd_) == 0;
  } else {
    const os::FileStatus path = os::StatusOfPath(name);
    if (path.directory) throw InputError("is a directory");
    fd_ = os::OpenForReading(name);
    if (fd_ < 0) {
      if (IsPattern(name)) throw InputError("no file matches this pattern");
      throw InputError("cannot open the file: " + os::LastError());
    }
    // Asked again of the open descriptor, since the name may have come to mean something else
    // after the first look. The destructor does not run when a constructor throws, so each throw
    // from here on closes fd_ itself.
    const os::FileStatus opened = os::StatusOf(fd_);
    if (opened.directory) {
      os::Close(fd_);
      throw InputError("is a directory");
    }
    seekable_ = opened.regular;
  }
  // The first bytes: a stream is waited for here.
  head_.resize(HeadBytes);
  size_t got = 0;
  // A pipe may hand over fewer bytes than asked for, say 10 and then 54, so reading goes on until
  // 64 are in or the input ends. ImgInput relies on this: it takes a shorter head for the whole
  // file.
  while (got < head_.size()) {
    const int64_t n = os::Read(fd_, head_.data() + got, head_.size() - got);
    if (n < 0) {
      os::Close(fd_);
      if (os::Interrupted()) throw Interrupted();
      throw InputError("cannot read it: " + os::LastError());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  head_.resize(got);
  // A file goes back to its start. A stream cannot, so from here head_ holds the sole copy of its
  // first bytes, and Stage and Stream both put them in front of the rest.
  if (seekable_) {
    size_ = os::StatusOf(fd_).size;
    os::SeekTo(fd_, 0);
  }
  if (head_.empty()) {
    os::Close(fd_);
    throw InputError("empty file");
  }
}

InputFile::~InputFile() {
  if (stream_) std::fclose(stream_);
  // A stream made by StreamOf has closed fd_ in its fclose; one made by StreamWithHead leaves fd_
  // to be closed here.
  if (!streamOwnsFd_) os::Close(fd_);
}

// Has to run before Stream hands out an unstaged stream: what that stream has read is in neither
// head_ nor fd_ any more. Once a copy is made seekable_ is true, so a second call returns at once.
void InputFile::Stage(const std::function<void(int fd, int64_t size)>& checkHead) {
  if (seekable_) return;
  const int64_t limit = StagedInputLimit();
  const int staged = os::CreateUnnamedFile();
  if (staged < 0) {
    throw InputError(std::string("cannot copy ") + StreamWords(name_) + " to a file in " +
                     os::TemporaryDirectory() + ": " + os::LastError());
  }
  try {
    int64_t size = 0;
    // Stops at the first byte past the limit and at the first failed write.
    auto take = [&](const void* bytes, size_t n) {
      // Tested before the write: with a limit of 100 and a head of 64 bytes, a chunk of 36 just
      // fits, and one of 37 throws with none of it written.
      if (size + static_cast<int64_t>(n) > limit) {
        throw InputError(std::string("longer than the ") + std::to_string(limit) +
                         " bytes gemimg copies of " + StreamWords(name_) +
                         " (GEMIMG_STAGE_LIMIT): give it as a file");
      }
      if (!os::WriteAll(staged, bytes, n)) {
        if (os::Interrupted()) throw Interrupted();
        throw InputError(std::string("cannot copy ") + StreamWords(name_) + " to a file in " +
                         os::TemporaryDirectory() + ": " + os::LastError());
      }
      size += static_cast<int64_t>(n);
    };
    take(head_.data(), head_.size());
    if (checkHead) {
      os::SeekTo(staged, 0);
      checkHead(staged, size);
      // checkHead may leave the file position anywhere; the rest of the stream has to follow the
      // head.
      os::SeekTo(staged, size);
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const int64_t n = os::Read(fd_, buffer.data(), buffer.size());
      if (n < 0) {
        if (os::Interrupted()) throw Interrupted();
        throw InputError("cannot read it: " + os::LastError());
      }
      if (n == 0) break;
      take(buffer.data(), static_cast<size_t>(n));
    }
    os::SeekTo(staged, 0);
    size_ = size;
  } catch (...) {
    os::Close(staged);
    throw;
  }
  // The members change hands after the whole copy has succeeded. On a throw fd_ is still the
  // original stream, and the destructor closes it.
  os::Close(fd_);
  fd_ = staged;
  seekable_ = true;
}

// Moves the position that a stream from Stream shares, so whoever reads through both has to call
// Stream again, which seeks back, before reading on.
int InputFile::Descriptor() const {
  os::SeekTo(fd_, 0);
  return fd_;
}

std::FILE* InputFile::Stream() {
  if (!seekable_) {
    if (stream_) throw InputError(std::string("cannot read ") + StreamWords(name_) + " twice");
    // The one pass over an unstaged stream, with head_ replayed before what fd_ still holds. A
    // null result leads to Stage, which sets seekable_, and the code below then opens the copy.
    stream_ = os::StreamWithHead(fd_, head_);
    if (stream_) return stream_;
    Stage(); // where a stream cannot be made, a copy is read instead
  }
  if (!stream_) {
    os::SeekTo(fd_, 0);
    stream_ = os::StreamOf(fd_, "rb");
    if (!stream_) throw InputError("cannot read it: " + os::LastError());
    streamOwnsFd_ = true;
  } else if (std::fseek(stream_, 0, SEEK_SET) != 0) {
    throw InputError("cannot read the file again: " + os::LastError());
  }
  return stream_;
}

OutputFile::OutputFile(const std::string& name, bool force)
    : name_(name), force_(force), toStandardOutput_(name == "-") {
  if (toStandardOutput_) {
    fd_ = 1;
    return;
  }
  const os::FileStatus there = os::StatusOfPath(name);
  if (there.directory) throw OutputError("is a directory");
  if (there.exists && !force) throw OutputError("exists (use --force to overwrite it)");
  // Reached with --force: the rename in Place would put a regular file where a device or FIFO
  // stood instead of writing to it.
  if (there.exists && !there.regular) {
    throw OutputError("is not a regular file (write to - and redirect standard output to it)");
  }
  replaces_ = there.exists;
  permissions_ = there.permissions;
  // The temporary shares the output's folder because a rename is atomic only within one file
  // system.
  const std::string dir = DirectoryOf(name);
  fd_ = os::CreateUniqueFile(dir, BaseName(name), &temp_);
  if (fd_ < 0) throw OutputError("cannot create a file in " + dir + ": " + os::LastError());
}

OutputFile::~OutputFile() {
  if (toStandardOutput_) return;
  if (stream_) {
    std::fclose(stream_);
  } else {
    os::Close(fd_);
  }
  // Before Place succeeds, temp_ names the unfinished file. Afterwards it is empty and fd_ is -1,
  // so the output put in place is not touched.
  os::RemoveFile(temp_);
}

std::FILE* OutputFile::Stream() {
  if (toStandardOutput_) return stdout;
  if (!stream_) {
    stream_ = os::StreamOf(fd_, "wb");
    if (!stream_) throw OutputError("cannot write the output: " + os::LastError());
    // Rows are short (a PBM row of 1,000 pixels is 125 bytes): a large
    // buffer sends them to the file in a few big writes. Not cleared: a
    // small output touches only the pages it fills.
    constexpr size_t BufferBytes = 1 << 18;
    buffer_.reset(new char[BufferBytes]);
    // Has to come before the first write to the stream. setvbuf does not take the buffer over, so
    // buffer_ is kept until fclose is done. At 125 bytes a row, 262,144 bytes hold about 2,097
    // rows.
    std::setvbuf(stream_, buffer_.get(), _IOFBF, BufferBytes);
  }
  return stream_;
}

void OutputFile::Commit() {
  if (toStandardOutput_) {
    // ferror catches an earlier write that failed, even when this flush has nothing left to send.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw OutputError("cannot write: " + os::LastError());
    return;
  }
  if (stream_ && std::fflush(stream_) != 0)
    throw OutputError("cannot write the file: " + os::LastError());
  if (os::Interrupted()) throw Interrupted();
  Place();
  // By now the rename is done and temp_ is empty, so a throw here leaves the new file in place.
  if (!os::SyncDirectory(DirectoryOf(name_))) throw OutputError(FolderNotFlushed + os::LastError());
}

void OutputFile::Finish() {
  if (toStandardOutput_) return;
  if (stream_) {
    if (std::fflush(stream_) != 0) throw OutputError("cannot write the file: " + os::LastError());
    // The file stays open for its flush to the disk; the stream goes.
    const int kept = os::DuplicateDescriptor(fd_);
    if (kept < 0) throw OutputError("cannot write the file: " + os::LastError());
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    buffer_.reset();
    fd_ = kept;
    // Thrown after the members are settled: the destructor finds no stream, closes the duplicate
    // and removes the temporary.
    if (closed != 0) throw OutputError("cannot write the file: " + os::LastError());
  }
  os::StartWriteback(fd_);
  bytes_ = os::StatusOf(fd_).size;
  finished_ = true;
}

void OutputFile::Place() {
  if (stream_ && std::fflush(stream_) != 0)
    throw OutputError("cannot write the file: " + os::LastError());
  // The bytes reach the disk before the rename, so that a crash cannot leave the final name on a
  // file whose contents were lost.
  if (!os::SyncFile(fd_)) throw OutputError("cannot write the file: " + os::LastError());
  // Commit comes here without Finish, and the size has to be read while the descriptor is still
  // open.
  if (!finished_) bytes_ = os::StatusOf(fd_).size;
  // An output written over a file keeps that file's permissions.
  if (replaces_ && !os::SetPermissions(fd_, permissions_)) {
    throw OutputError("cannot keep the permissions of the file it replaces: " + os::LastError());
  }
  const int closed = stream_ ? std::fclose(stream_) : 0;
  if (!stream_) os::Close(fd_);
  // Cleared before any throw below, so the destructor does not close the same stream or descriptor
  // again.
  stream_ = nullptr;
  fd_ = -1;
  if (closed != 0) throw OutputError("cannot write the file: " + os::LastError());
  std::string error;
  if (!os::MoveIntoPlace(temp_, name_, force_, &error)) throw OutputError(error);
  temp_.clear();
}

// In ".out.img.gemimg-1234-ab12cd" the mark is found at 8, the digits run from 16 to 20, a "-"
// follows, and *pid becomes 1234. *pid is left alone when the answer is false.
bool IsTemporaryName(const std::string& name, int* pid) {
  // "." NAME ".gemimg-" PID "-" SUFFIX
  const std::string mark = ".gemimg-";
  if (name.size() < 2 || name[0] != '.') return false;
  // The last mark counts, so an output whose own name contains ".gemimg-" is still split at the
  // right place. An offset below 2 would mean an empty NAME.
  const size_t at = name.rfind(mark);
  if (at == std::string::npos || at < 2) return false;
  size_t digits = at + mark.size();
  size_t end = digits;
  while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
  // At most nine digits, so that the number fits an int: 999,999,999 is below 2,147,483,647.
  if (end == digits || end >= name.size() || name[end] != '-' || end - digits > 9) return false;
  if (pid) *pid = std::atoi(name.substr(digits, end - digits).c_str());
  return true;
}

namespace {
// The temporaries in dir of the outputs named in names (base names).
template <class Fn>
void ForTemporaries(const std::string& dir, const std::vector<std::string>& names, Fn fn) {
  std::error_code ec;
  // A folder that cannot be listed ends the loop without an error: clearing up is no reason to
  // fail a job.
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    int pid = 0;
    if (!IsTemporaryName(entry, &pid)) continue;
    // Cuts the leading dot and everything from the mark on: ".out.img.gemimg-1234-ab12cd" gives
    // "out.img".
    const std::string stem = entry.substr(1, entry.rfind(".gemimg-") - 1);
    if (std::find(names.begin(), names.end(), stem) != names.end()) fn(it->path().string(), pid);
  }
}
} // namespace

size_t RemoveStaleTemporaries(const std::vector<std::string>& outputs) {
  std::vector<std::pair<std::string, std::string>> byDir; // folder, base name
  for (const std::string& out : outputs) {
    if (out != "-") byDir.emplace_back(DirectoryOf(out), BaseName(out));
  }
  // Sorting brings the outputs of one folder together, so a/x, b/y and a/z cost two listings, not
  // three. The outer loop then jumps from group to group through j.
  std::sort(byDir.begin(), byDir.end());
  size_t removed = 0;
  for (size_t i = 0; i < byDir.size();) {
    std::vector<std::string> names;
    size_t j = i;
    for (; j < byDir.size() && byDir[j].first == byDir[i].first; ++j)
      names.push_back(byDir[j].second);
    std::sort(names.begin(), names.end());
    ForTemporaries(byDir[i].first, names, [&](const std::string& path, int pid) {
      // This process's own temporaries may be in use, and so may those of another run still going.
      if (pid != os::ProcessId() && !os::ProcessRuns(pid)) {
        os::RemoveFile(path);
        ++removed;
      }
    });
    i = j;
  }
  return removed;
}

// Does not ask whether pid still runs, unlike RemoveStaleTemporaries: the caller has to know that
// the process is done with its files.
void RemoveTemporariesOf(const std::string& output, int pid) {
  ForTemporaries(DirectoryOf(output), {BaseName(output)}, [&](const std::string& path, int owner) {
    if (owner == pid) os::RemoveFile(path);
  });
}

bool PathExists(const std::string& path) { return os::StatusOfPath(path).exists; }
bool IsDirectory(const std::string& path) { return os::StatusOfPath(path).directory; }
int64_t FileSizeOf(const std::string& path) { return os::StatusOfPath(path).size; }

namespace {
size_t LastSeparator(const std::string& path) {
  // The test comes before the decrement, so the unsigned index stops at 0, and an empty path gives
  // npos.
  for (size_t i = path.size(); i-- > 0;) {
    if (os::IsPathSeparator(path[i])) return i;
  }
  return std::string::npos;
}
} // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  // "/a.img" lies in the root; the substr below would give an empty string for it.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // Leaving "." out makes JoinPath undo DirectoryOf and BaseName: "a.img" comes back as "a.img",
  // not "./a.img". It also keeps back() off an empty string.
  if (dir.empty() || dir == ".") return name;
  return os::IsPathSeparator(dir.back()) ? dir + name : dir + "/" + name;
}

std::string ReplaceExtension(const std::string& path, const char* extension) {
  size_t dot = path.find_last_of('.');
  size_t slash = LastSeparator(path);
  // A dot in a folder's name or at the start of the file's name begins no extension: "v1.2/page"
  // becomes "v1.2/page.img" and ".scan" becomes ".scan.img", while "a.b.pbm" becomes "a.b.img".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    return path + extension;
  }
  return path.substr(0, dot) + extension;
}

std::string OutputKey(const std::string& path, std::map<std::string, std::string>* folders) {
  fs::path normal = fs::path(path).lexically_normal();
  fs::path dir = normal.parent_path();
  auto resolve = [&dir] {
    std::error_code ec;
    // Resolves links in the part of the folder that exists and keeps the missing rest as written,
    // so outputs can be compared before their folders are made. The file's own name is not
    // resolved.
    fs::path resolved = fs::weakly_canonical(dir.empty() ? fs::path(".") : dir, ec);
    return ec ? dir : resolved;
  };
  fs::path folder;
  if (folders) {
    // Keyed by the folder as spelled, so two spellings take two entries but lead to the same
    // resolved folder.
    auto known = folders->find(dir.string());
    if (known == folders->end()) known = folders->emplace(dir.string(), resolve().string()).first;
    folder = known->second;
  } else {
    folder = resolve();
  }
  std::string key = (folder / normal.filename()).lexically_normal().generic_string();
#ifdef _WIN32
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
  return key;
}

std::vector<std::string> FilesUnder(const std::string& dir,
                                    const std::vector<std::string>& extensions) {
  std::vector<std::string> found;
  std::error_code ec;
  const fs::path root = fs::path(dir).lexically_normal();
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // An entry that cannot be examined is passed over: increment sets ec afresh before the loop
    // tests it.
    if (!it->is_regular_file(ec))
      continue; // a link counts by what it names, but under its own name
    const std::string name = it->path().filename().string();
    if (IsTemporaryName(name)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
    // The path under dir as the listing met it: never through where a link points.
    found.push_back(it->path().lexically_normal().lexically_relative(root).generic_string());
  }
  // A listing that broke off part way is an error, so the caller does not mistake it for the whole
  // folder.
  if (ec) throw InputError("cannot list " + dir + ": " + ec.message());
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> MakeDirectories(const std::string& dir) {
  std::vector<std::string> made;
  std::error_code ec;
  if (dir.empty() || IsDirectory(dir)) return made;
  // Climbs until a folder exists, noting the missing ones before they are made, since afterwards
  // they could not be told apart. With "out" there, "out/a/b" gives "out/a", then "out/a/b".
  for (fs::path p = fs::path(dir).lexically_normal(); !p.empty() && !fs::exists(p, ec);
       p = p.parent_path()) {
    made.insert(made.begin(), p.string());
    // A root is its own parent; without this a missing one would loop for ever.
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) throw OutputError("cannot create the folder " + dir + ": " + ec.message());
  return made;
}

void RemoveEmptyDirectories(const std::vector<std::string>& dirs) {
  // Backwards, because removing "out/a/b" may be what leaves "out/a" empty.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    std::error_code ec;
    if (fs::is_directory(*it, ec) && fs::is_empty(*it, ec))
      fs::remove(*it, ec); // never one that holds files
  }
}
