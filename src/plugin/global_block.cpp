/*
 * Allocation and release share one cleanup path: a failed lock goes through BlockRelease, which
 * copes with a block that has a handle but no address.
 */
#include "plugin/global_block.h"

LockedBlock BlockAllocLocked(UINT flags, SIZE_T bytes, const ErrorSite* site) {
  LockedBlock block{GlobalAlloc(flags, bytes), nullptr};
  if (block.handle) block.data = GlobalLock(block.handle);
  if (!block.data) {
    if (site) ReportSite(*site);
    BlockRelease(&block);
  }
  return block;
}

void BlockRelease(LockedBlock* block) {
  if (block->data) GlobalUnlock(block->handle);
  if (block->handle) GlobalFree(block->handle);
  block->handle = 0;
  block->data = nullptr;
}
