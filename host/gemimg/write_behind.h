// Write-behind for one file of the host's: the plug-in writes a file in
// many small _lwrite calls (a few bytes to a few hundred a scan line), each
// of which would otherwise be one system call. While write-behind is on for
// a file, the native stand-in's _lwrite hands its bytes here (its file write
// hook) and they reach the system in large writes. The plug-in sees no
// difference: every _lwrite is still counted, can still be faulted and
// returns the byte count as before; a collected write that fails makes every
// later _lwrite on the file fail, and WriteBehindEnd reports it. _lread and
// _llseek on the file first write what was collected, so the file is always
// read and positioned as written. Native builds only.
#pragma once

#include <windows.h>

#include <cstdint>

namespace standin {

// Starts collecting up to `bytes` bytes of _lwrite data on file (one file
// at a time: starting again ends the previous one first).
void WriteBehindBegin(HFILE file, uint32_t bytes);
// Writes what was collected and ends the write-behind. False when any
// collected write failed (errno tells why).
bool WriteBehindEnd();

} // namespace standin
