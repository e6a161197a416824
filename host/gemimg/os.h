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
#include <vector>

namespace os {

// ---- Descriptors ------------------------------------------------------------

// Binary mode; -1 on failure (LastError says why). A file that is not a
// regular one (a FIFO, a device) is opened without waiting for a writer:
// its reads wait instead, where an interrupt can end them.
int OpenForReading(const std::string& path);
void Close(int fd);
// A descriptor of its own for standard input; -1 on failure.
int DuplicateStandardInput();
// The plug-in's file handle for a descriptor (the descriptor itself
// natively, the system handle behind it on Windows).
HFILE PluginHandle(int fd);
// Up to size bytes, waiting for them if need be; 0 at the end, -1 on
// failure or when an interrupt arrived (Interrupted() then says so).
int64_t Read(int fd, void* buffer, size_t size);
// Every byte, or false.
bool WriteAll(int fd, const void* bytes, size_t size);
bool SeekTo(int fd, int64_t offset);
// Where the next read of fd starts; -1 for a stream.
int64_t Offset(int fd);
// Cuts or extends (with zeros) the file behind fd to size bytes.
bool SetFileSize(int fd, int64_t size);
// A binary stdio stream that owns fd from then on; null on failure.
std::FILE* StreamOf(int fd, const char* mode);
// A read stream that gives head, then what is left of fd (a stream that
// cannot seek, whose first bytes were read already). fd stays the caller's
// and must outlive the stream. Null where the system cannot make one
// (Windows): the caller then copies the input to a file.
std::FILE* StreamWithHead(int fd, const std::vector<uint8_t>& head);
std::string LastError(); // the last failure's words (strerror(errno))

struct FileStatus {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  int64_t size = -1;
  unsigned permissions = 0; // the permission bits, where the system has them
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
// The system's words for why the plug-in's own last write failed, taken
// right after it returns: on Windows, where its writes go straight to the
// system, the thread's last error (cleared by BeginCollectingWrites);
// natively "" (EndCollectingWrites and LastError tell).
std::string PluginWriteError();

// Asks the file system to set aside room for the first `bytes` bytes of the
// file behind fd, without changing its size, for an output whose size is
// known before it is written: a file system that allocates as it goes then
// writes it at less cost. Best effort (nothing is reported: a write that
// truly lacks room fails as before); does nothing where not supported.
void ReserveFileSpace(int fd, int64_t bytes);

// The system's folder for temporary files.
std::string TemporaryDirectory();
// A new, empty file ".STEM.gemimg-PID-..." in dir (PID: this process's),
// open for reading and writing, with the permissions a new file gets; -1
// on failure.
int CreateUniqueFile(const std::string& dir, const std::string& stem, std::string* path);
// A file without a name in the temporary folder, gone when closed or when
// the process ends however it ends; -1 on failure.
int CreateUnnamedFile();
// Flushes the file's bytes to the disk.
bool SyncFile(int fd);
// Starts writing the file's bytes to the disk without waiting for them, so
// that the SyncFile of several files that follows waits once for all of
// them. Best effort; does nothing where not supported.
void StartWriteback(int fd);
// A second descriptor of the same open file; -1 on failure.
int DuplicateDescriptor(int fd);
// Flushes a folder's entries (a rename into it) to the disk, where the
// system can; true where it has nothing to do.
bool SyncDirectory(const std::string& dir);
// Gives the file behind fd these permission bits (FileStatus::permissions).
bool SetPermissions(int fd, unsigned permissions);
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
// The processors this process may run on.
unsigned ProcessorCount();
// Whether c separates the parts of a path ('/', and on Windows '\\' too).
bool IsPathSeparator(char c);
// The path as a Windows host puts it into a file record: absolute, with a
// drive (natively the root is drive Z:, as under Wine). False when the file
// cannot be found.
bool HostFilePath(const std::string& path, std::string* out);

int ProcessId();
// Whether a process of this id runs on this machine (a process that cannot
// be asked counts as running).
bool ProcessRuns(int pid);
// Natively, standard input, output or error closed at the start are opened
// on a file that refuses the transfer, so that writing to a closed standard
// output fails as it should, and no file the program opens takes their
// place.
void GuardStandardDescriptors();

// Interrupts (Ctrl-C, SIGINT and SIGTERM) set a flag that every long or
// waiting step looks at: reads of streams, the wait for workers, the lines
// of a transfer. InterruptSignal is the signal's number, 0 until one came.
void InstallInterruptHandlers();
int InterruptSignal();
inline bool Interrupted() { return InterruptSignal() != 0; }

// ---- Workers --------------------------------------------------------------------

// The longest message a task may send back.
constexpr size_t WorkerMessageLimit = 4080;

// Sends the message of task index to the calling process.
using TaskReply = std::function<void(size_t index, const std::string& message)>;

struct WorkerTasks {
  // Runs task(index) in a worker, which replies for it (its own message,
  // or none yet while it holds the task back, its output not yet in place)
  // and for tasks it held back before, each as soon as its message is
  // known.
  std::function<void(size_t index, const TaskReply& reply)> run;
  // Once the worker takes no more tasks (none left, or an interrupt): the
  // replies for the tasks it still holds.
  std::function<void(const TaskReply& reply)> finish;
};

struct WorkerEvents {
  // The message of task(index), as it arrives.
  std::function<void(size_t index, const std::string& message)> finished;
  // A worker ended (how: "killed by signal 9", "exit status 3") before the
  // message of index, a task it had started, came.
  std::function<void(size_t index, int worker, const std::string& how)> lost;
};

// Runs tasks.run(i) for every i < count in `jobs` worker processes, each
// taking the next index when it has run one, and reports each task's end to
// events in the calling process as its message comes (messages cut to
// WorkerMessageLimit bytes). On an interrupt the workers get the signal
// too and take no new task; the call returns when all have ended. Returns
// false, having run nothing, when worker processes are not available (on
// Windows, or when none could be started).
bool RunInWorkers(size_t count, unsigned jobs, const WorkerTasks& tasks,
                  const WorkerEvents& events);

} // namespace os
