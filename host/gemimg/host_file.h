// Files on the host's side: an input opened once for the whole job, the
// output discipline (every output is written to a temporary file beside it
// and renamed into place only when complete and on the disk), paths and
// folders.
#pragma once

#include "gemimg/raster.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// An input, opened once for everything a job reads of it: its first bytes,
// the plug-in's probe and read (through Descriptor), or one or two passes of
// the netpbm and PNG readers (through Stream).
//
// A regular file is read where it lies. Standard input ("-"), a FIFO or a
// device is a stream: it is read as it comes, once, unless the job needs to
// go back (the plug-in seeks; counting colours is a pass of its own); Stage
// then copies it to a file without a name in the temporary folder, at most
// StagedInputLimit() bytes, which disappears however the program ends.
class InputFile {
public:
  static constexpr size_t HeadBytes = 64;

  // Throws InputError (or Interrupted while waiting for the first bytes).
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Name() const { return name_; }
  bool Seekable() const { return seekable_; }
  // Bytes: the file's, or a staged stream's; -1 for a stream read as it
  // comes.
  int64_t Size() const { return size_; }
  // The first bytes (up to HeadBytes; fewer only when that is all there is).
  const std::vector<uint8_t>& Head() const { return head_; }
  // Copies a stream to a file (nothing for a regular file). checkHead, when
  // given, sees the staged first bytes before the rest is read, so that a
  // stream the probe refuses is refused without reading it all. Throws
  // InputError, Interrupted, or whatever checkHead throws.
  void Stage(const std::function<void(int fd, int64_t size)>& checkHead = {});
  // For the plug-in: at the start of the file (Seekable only).
  int Descriptor() const;
  // For the image readers: a stream from the start (the same one each time,
  // taken back to the start); a stream not staged is read once. Throws
  // InputError.
  std::FILE* Stream();

private:
  std::string name_;
  int fd_ = -1;
  bool seekable_ = false;
  int64_t size_ = -1;
  std::vector<uint8_t> head_;
  std::FILE* stream_ = nullptr;
  bool streamOwnsFd_ = false; // a stream over the file itself (not over a stream)
};

// Bytes a stream is staged to at most: GEMIMG_STAGE_LIMIT when set, else
// 2 GiB less one, the most the plug-in's 32-bit file positions reach.
int64_t StagedInputLimit();

// Where an output is written while it is made: a temporary file beside it,
// ".NAME.gemimg-PID-XXXXXX", or standard output ("-"), which is written as
// it comes (a failure part way leaves what was written there).
class OutputFile {
public:
  // Throws OutputError: the output is a directory, is there already and
  // force is false, or is not a regular file.
  OutputFile(const std::string& name, bool force);
  // An output not committed is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // For the plug-in's writer.
  int Descriptor() const { return fd_; }
  // For the image writers: a buffered stream over it.
  std::FILE* Stream();
  // Flushes the bytes to the disk, keeps the permissions of a file it
  // replaces, renames it into place and flushes the folder. Throws
  // OutputError (or Interrupted: an interrupt before the rename keeps the
  // old file).
  void Commit();
  int64_t Bytes() const { return bytes_; }

  // Commit in two steps, for outputs put in place as a group (a batch):
  // Finish hands every byte to the system and starts writing them to the
  // disk (the stream and its buffer are let go, the file stays open);
  // Place, later, flushes the bytes to the disk, keeps the permissions of
  // a file it replaces and renames the file into place, but leaves the
  // folder's flush to the caller, who flushes each folder once after the
  // last file it put there. Both throw OutputError.
  void Finish();
  void Place();
  const std::string& Name() const { return name_; }

private:
  std::string name_;
  bool force_;
  bool toStandardOutput_;
  std::string temp_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  int64_t bytes_ = 0;
  bool finished_ = false; // Finish done: bytes_ known
  bool replaces_ = false;
  unsigned permissions_ = 0;
};

// A temporary file of ours: ".NAME.gemimg-PID-..." (*pid set).
bool IsTemporaryName(const std::string& name, int* pid = nullptr);
// Removes the temporaries of outputs left by processes that no longer run
// (a run that was killed), and says how many.
size_t RemoveStaleTemporaries(const std::vector<std::string>& outputs);
// Removes the temporaries that process pid made for output.
void RemoveTemporariesOf(const std::string& output, int pid);

// The failure of a folder's flush after a file was put in place (the
// system's words follow).
constexpr const char* FolderNotFlushed = "written, but its folder's entry may not be on the disk: ";

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// -1 when the file cannot be examined.
int64_t FileSizeOf(const std::string& path);

// Regular files (or links to them) under dir whose extension is one of
// extensions (lower case, with the dot), sorted, by their own names: their
// paths relative to dir use '/'. Links to folders are not followed; our
// temporaries are left out. Throws InputError.
std::vector<std::string> FilesUnder(const std::string& dir,
                                    const std::vector<std::string>& extensions);
// Makes dir and the folders above it that are missing; returns those it
// made, outermost first. Throws OutputError.
std::vector<std::string> MakeDirectories(const std::string& dir);
// Removes those of dirs (as MakeDirectories returns them) that are empty,
// innermost first: -o makes no folder when nothing converts into it.
void RemoveEmptyDirectories(const std::vector<std::string>& dirs);
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
std::string ReplaceExtension(const std::string& path, const char* extension);
// The same file for every spelling of a path that names it (what two
// outputs are compared by): lexically normal, its folder resolved where it
// exists, without case on Windows.
// folders, when given, keeps the folders resolved so far (a batch names
// many files in few folders).
std::string OutputKey(const std::string& path,
                      std::map<std::string, std::string>* folders = nullptr);
