// What gemimg asks of the operating system, in one place: descriptors and
// their kinds, the files an output passes through, interrupts, and worker
// processes. os_posix.cpp implements it for Linux and other POSIX systems,
// os_win32.cpp for Windows; everything else in gemimg is the same for both.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace os {

// ---- Descriptors ------------------------------------------------------------

// Binary mode; -1 on failure (LastError says why).
int OpenForReading(const std::string& path);
void Close(int fd);
// The plug-in's file handle for a descriptor (the descriptor itself
// natively, the system handle behind it on Windows).
HFILE PluginHandle(int fd);
// Up to size bytes; 0 at the end, -1 on failure.
int64_t Read(int fd, void* buffer, size_t size);
// Every byte, or false.
bool WriteAll(int fd, const void* bytes, size_t size);
bool SeekTo(int fd, int64_t offset);
// Cuts or extends (with zeros) the file behind fd to size bytes.
bool SetFileSize(int fd, int64_t size);
// A binary stdio stream that owns fd from then on; null on failure.
std::FILE* StreamOf(int fd, const char* mode);
std::string LastError(); // the last failure's words (strerror(errno))

struct FileStatus {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  int64_t size = -1;
};
FileStatus StatusOfPath(const std::string& path); // follows symbolic links
FileStatus StatusOf(int fd);

// ---- Writing ------------------------------------------------------------------

// While the plug-in writes into fd, its many small writes (a few hundred
// bytes a scan line) are collected into large ones by the native stand-in;
// on Windows the system's file cache does that and these do nothing.
// EndCollectingWrites writes what is left and says whether every collected
// write reached the file (LastError tells why not).
void BeginCollectingWrites(int fd);
bool EndCollectingWrites();

// Asks the file system to set aside room for the first `bytes` bytes of the
// file behind fd, without changing its size, for an output whose size is
// known before it is written: a file system that allocates as it goes then
// writes it at less cost. Best effort (nothing is reported: a write that
// truly lacks room fails as before); does nothing where not supported.
void ReserveFileSpace(int fd, int64_t bytes);

// The system's folder for temporary files.
std::string TemporaryDirectory();
// A new, empty file ".STEM.gemimg-..." in dir, open for reading and
// writing, with the permissions a new file gets; -1 on failure.
int CreateUniqueFile(const std::string& dir, const std::string& stem, std::string* path);
// Moves a complete file to finalPath. Without replace an existing finalPath
// is left alone: false with *error "exists (use --force to overwrite it)".
bool MoveIntoPlace(const std::string& path, const std::string& finalPath, bool replace,
                   std::string* error);
void RemoveFile(const std::string& path);

// ---- The process ---------------------------------------------------------------

// Standard input, output and error in binary mode (Windows translates line
// ends otherwise), so that both builds give the same bytes.
void UseBinaryStandardStreams();
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();
unsigned ProcessorCount();
// Whether c separates the parts of a path ('/', and on Windows '\\' too).
bool IsPathSeparator(char c);
// The path as a Windows host puts it into a file record: absolute, with a
// drive (natively the root is drive Z:, as under Wine). False when the file
// cannot be found.
bool HostFilePath(const std::string& path, std::string* out);

// Interrupts (Ctrl-C, SIGINT and SIGTERM) set a flag that the long steps
// look at; InterruptSignal is 0 until one arrives.
void InstallInterruptHandlers();
int InterruptSignal();

// ---- Workers --------------------------------------------------------------------

// The longest message a task may send back.
constexpr size_t WorkerMessageLimit = 4088;

// Runs task(i) for every i < count in `jobs` worker processes, each taking
// the next index when it has finished one, and hands each task's message
// (cut to WorkerMessageLimit bytes) to onMessage in the calling process as
// it arrives. Workers take no new task once an interrupt has arrived.
// Returns false, having run nothing, when worker processes are not
// available (on Windows, or when none could be started).
bool RunInWorkers(size_t count, unsigned jobs, const std::function<std::string(size_t)>& task,
                  const std::function<void(size_t, const std::string&)>& onMessage);

} // namespace os
