/*
 * Maps a dialog window back to its parameter block through a fixed table of slots. DlgEntryAlloc
 * claims a slot and hands out a zeroed block, into which the dialog procedure writes its window at
 * WM_INITDIALOG. Until then the key word is 0, which DlgEntryFindForMessage takes as the sign of a
 * box still being created. DlgEntryFree ends the block's life, so it must come after the box has
 * closed.
 */
#include "dialogs/dialog_table.h"

#include "plugin/global_block.h"
#include "plugin/report_error.h"

DialogEntry DialogEntryTable[DialogEntryCount];

namespace {

constexpr ErrorSite SiteDlgEntryAllocMemory{ModuleCodeCommon, 5, 1, MsgGlobalMemory};
constexpr ErrorSite SiteDlgEntryAllocFull{ModuleCodeCommon, 5, 2, MsgDialogTableFull};
constexpr ErrorSite SiteDlgEntryFreeMissing{ModuleCodeCommon, 6, 1, MsgInvalidParameter};
constexpr ErrorSite SiteDlgEntryFindMissing{ModuleCodeCommon, 7, 1, MsgInvalidParameter};

// The word at keyPosition of a slot in use, if the block is long enough to
// hold it there.
bool KeyWord(const DialogEntry& entry, uint16_t keyPosition, uint16_t* word) {
  if (!entry.memoryHandle || !entry.block) return false;
  // The sum is 32-bit, so a position near 65,535 cannot wrap past the check. In a 24-byte block
  // the last position accepted is 22.
  if (static_cast<uint32_t>(keyPosition) + 2u > entry.blockSize) return false;
  const auto* bytes = static_cast<const uint8_t*>(entry.block) + keyPosition;
  *word = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

void* Lookup(HWND window, uint16_t keyPosition) {
  // Only the low half of the handle is compared: window 0x00120456 matches a stored word of
  // 0x0456. If several blocks match, the lowest slot wins.
  const uint16_t low = static_cast<uint16_t>(HandleToField(window) & 0xFFFFu);
  for (const DialogEntry& entry : DialogEntryTable) {
    uint16_t word = 0;
    if (KeyWord(entry, keyPosition, &word) && word == low) return entry.block;
  }
  return nullptr;
}

} // namespace

void* VX_STDCALL DlgEntryAlloc(uint16_t size) {
  DialogEntry* slot = nullptr;
  for (DialogEntry& entry : DialogEntryTable) {
    if (!entry.memoryHandle) {
      slot = &entry;
      break;
    }
  }
  if (!slot) {
    ReportSite(SiteDlgEntryAllocFull);
    return nullptr;
  }
  // Fixed and zero-filled. A block not had leaves the slot free.
  const LockedBlock block = BlockAllocLocked(GMEM_ZEROINIT, size, &SiteDlgEntryAllocMemory);
  slot->memoryHandle = block.handle;
  if (!block.data) return nullptr;
  slot->block = block.data;
  slot->blockSize = size;
  return block.data;
}

int32_t VX_STDCALL DlgEntryFree(void* block) {
  // Only slots in use can match: a released slot's block is 0, and a null
  // address is never registered.
  for (DialogEntry& entry : DialogEntryTable) {
    if (entry.memoryHandle && entry.block == block) {
      GlobalUnlock(entry.memoryHandle);
      GlobalFree(entry.memoryHandle);
      // A zero handle is what marks the slot free for the next DlgEntryAlloc.
      entry.memoryHandle = 0;
      entry.block = nullptr;
      return 1;
    }
  }
  ReportSite(SiteDlgEntryFreeMissing);
  return 0;
}

void* VX_STDCALL DlgEntryFind(HWND window, uint16_t keyPosition) {
  void* block = Lookup(window, keyPosition);
  if (!block) ReportSite(SiteDlgEntryFindMissing);
  return block;
}

void* VX_STDCALL DlgEntryFindForMessage(HWND window, uint16_t keyPosition) {
  for (const DialogEntry& entry : DialogEntryTable) {
    uint16_t word = 1;
    // One waiting block silences a miss for whichever window asks, but a window already registered
    // is still found by Lookup.
    if (KeyWord(entry, keyPosition, &word) && word == 0) return Lookup(window, keyPosition);
  }
  return DlgEntryFind(window, keyPosition);
}
