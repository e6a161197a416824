// Files on the host's side: opening them for the plug-in (an HFILE over a
// descriptor), and the output discipline: every output is written to a
// temporary file beside it and renamed into place only when complete.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Descriptors in binary mode; -1 on failure (errno says why).
int OpenForReading(const std::string& path);
void CloseDescriptor(int fd);
// The plug-in's file handle for a descriptor (the descriptor itself
// natively, the system handle behind it on Windows).
HFILE FileHandle(int fd);

// While the plug-in writes into fd, its many small writes (a few hundred
// bytes a scan line) are collected into large ones by the native stand-in;
// on Windows the system's file cache does that and these do nothing.
// EndCollectingWrites writes what is left and says whether every collected
// write reached the file (errno tells why not).
void BeginCollectingWrites(int fd);
bool EndCollectingWrites();

// Asks the file system to set aside room for the first `bytes` bytes of the
// file behind fd, without changing its size, for an output whose size is
// known before it is written: a file system that allocates as it goes then
// writes it at less cost. Best effort (nothing is reported: a write that
// truly lacks room fails as before); does nothing where not supported.
void ReserveFileSpace(int fd, int64_t bytes);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// -1 when the file cannot be examined.
int64_t FileSizeOf(const std::string& path);
std::string LastSystemError(); // strerror(errno)

struct TempFile {
  std::string path;
  int fd = -1;
};

// A new, empty file in the directory of finalPath (or the system's temporary
// directory when finalPath is empty). Throws ImageError.
TempFile CreateTempFile(const std::string& finalPath);
// Moves a complete temporary file to finalPath. Without force an existing
// finalPath is left alone and the result is false with *error set.
bool CommitTempFile(const std::string& tempPath, const std::string& finalPath, bool force,
                    std::string* error);
void RemoveFile(const std::string& path);
// Copies a file's bytes to standard output; false on a write error.
bool CopyToStandardOutput(const std::string& path);
// Copies standard input into a new temporary file and returns its path.
// Throws ImageError.
std::string CopyStandardInputToTemp();

bool StandardErrorIsTerminal();
unsigned ProcessorCount();

// Files under dir whose extension is one of extensions (lower case, with the
// dot), sorted; their paths relative to dir use '/'.
std::vector<std::string> FilesUnder(const std::string& dir,
                                    const std::vector<std::string>& extensions);
void MakeDirectories(const std::string& dir); // throws ImageError
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
std::string ReplaceExtension(const std::string& path, const char* extension);
