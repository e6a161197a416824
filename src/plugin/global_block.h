// Global memory the plug-in holds for the length of a call: one block, its
// handle and its lock, obtained and released in one way everywhere.
#pragma once

#include "platform/platform.h"
#include "plugin/report_error.h"

// A block and the address its lock gave; both empty when it was not had.
struct LockedBlock {
  HGLOBAL handle;
  void* data;
};

// Allocates `bytes` of global memory with `flags` and locks the block. When
// either fails, reports `site` (none when it is null: the caller reports),
// frees what was allocated and returns an empty block. A block that cannot
// be locked is as good as none.
LockedBlock BlockAllocLocked(UINT flags, SIZE_T bytes, const ErrorSite* site);

// Unlocks the block if it is locked, frees it if it was allocated, and
// leaves it empty. An empty block is left as it is.
void BlockRelease(LockedBlock* block);
