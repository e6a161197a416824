// Files on the host's side: an input opened once for the whole job, the
// output discipline (every output is written to a temporary file beside it
// and renamed into place only when complete), paths and folders.
#pragma once

#include "gemimg/raster.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An input file, opened once for everything a job reads of it: its first
// bytes, the plug-in's probe and read (through Descriptor), or one or two
// passes of the netpbm and PNG readers (through Stream). Standard input
// ("-") is copied to a temporary file first, since the plug-in seeks.
class InputFile {
public:
  // Throws InputError.
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Name() const { return name_; }
  // The file actually read: the name, or the copy of standard input.
  const std::string& Path() const { return path_; }
  int64_t Size() const { return size_; }
  // Up to size of the first bytes, leaving the file at its start.
  size_t Peek(uint8_t* bytes, size_t size);
  // For the plug-in, at the start of the file.
  int Descriptor() const { return fd_; }
  // For the image readers: a stream at the start of the file (the same one
  // each time, taken back to the start). Throws InputError.
  std::FILE* Stream();

private:
  std::string name_;
  std::string path_;
  std::string staged_; // the copy of standard input, removed at the end
  int fd_ = -1;
  std::FILE* stream_ = nullptr; // owns fd_ once made
  int64_t size_ = -1;
};

struct TempFile {
  std::string path;
  int fd = -1;
};

// A new, empty file in the directory of finalPath (or the system's temporary
// directory when finalPath is empty). Throws OutputError.
TempFile CreateTempFile(const std::string& finalPath);
// Moves a complete temporary file to finalPath. Without force an existing
// finalPath is left alone and the result is false with *error set.
bool CommitTempFile(const std::string& tempPath, const std::string& finalPath, bool force,
                    std::string* error);
// Copies a file's bytes to standard output; false on a write error.
bool CopyToStandardOutput(const std::string& path);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// -1 when the file cannot be examined.
int64_t FileSizeOf(const std::string& path);

// Files under dir whose extension is one of extensions (lower case, with the
// dot), sorted; their paths relative to dir use '/'. Throws InputError.
std::vector<std::string> FilesUnder(const std::string& dir,
                                    const std::vector<std::string>& extensions);
void MakeDirectories(const std::string& dir); // throws OutputError
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
std::string ReplaceExtension(const std::string& path, const char* extension);
