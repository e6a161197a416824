// Global memory: numbered handles over heap blocks, with lock counts.
// GlobalReAlloc always moves a block, so that a stale pointer is caught by
// the sanitizers instead of working by luck.
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {
// One table entry per live handle. The entry owns data, which comes from malloc; size is the byte
// count asked for, so an empty block has size 0 but still a non-null data.
struct Block {
  void* data;
  SIZE_T size;
  UINT flags;
  uint32_t locks;
};

// Built on first use, so a call during another file's static initialisation still finds a table.
std::unordered_map<HGLOBAL, Block>& Blocks() {
  static std::unordered_map<HGLOBAL, Block> blocks;
  return blocks;
}
HGLOBAL g_nextHandle = 0x1000;

// The pointer survives later insertions, since unordered_map never moves its elements, but not the
// erase in GlobalFree.
Block* Find(HGLOBAL mem) {
  auto it = Blocks().find(mem);
  return it == Blocks().end() ? nullptr : &it->second;
}

// malloc(0) may return null, which the callers would take for a lack of memory.
void* NewData(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

bool g_logging = false;
std::vector<standin::AllocationRecord>& Log() {
  static std::vector<standin::AllocationRecord> log;
  return log;
}

// Returns the handle, logged when the log runs.
HGLOBAL Logged(standin::Call call, UINT flags, SIZE_T bytes, HGLOBAL handle) {
  if (g_logging) Log().push_back({call, flags, bytes, handle != 0});
  return handle;
}

HGLOBAL Alloc(UINT flags, SIZE_T bytes) {
  if (standin::detail::Enter(standin::Call::GlobalAlloc) != standin::detail::Fault::None) return 0;
  void* data = NewData(bytes);
  if (!data) return 0;
  if (flags & GMEM_ZEROINIT) {
    std::memset(data, 0, bytes);
  } else {
    std::memset(data, 0xCD, bytes); // uninitialised memory is not zero
  }
  HGLOBAL handle = g_nextHandle;
  g_nextHandle += 4;
  // If the addition wraps, numbering restarts here, which keeps 0 free to mean failure.
  if (g_nextHandle < 0x1000) g_nextHandle = 0x1000;
  Blocks()[handle] = Block{data, bytes, flags, 0};
  return handle;
}

// The handle stays the same while its data moves. Every failure returns before the table is
// touched, so the old block stays valid.
HGLOBAL ReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
  if (standin::detail::Enter(standin::Call::GlobalReAlloc) != standin::detail::Fault::None) {
    return 0;
  }
  Block* block = Find(mem);
  if (!block) return 0;
  // A locked block can only move when the caller allows it.
  if (block->locks && !(flags & GMEM_MOVEABLE)) return 0;
  void* data = NewData(bytes);
  if (!data) return 0;
  // Growing 10 bytes to 16 copies 10 and fills 6; shrinking 16 to 10 copies 10 and fills none.
  SIZE_T keep = bytes < block->size ? bytes : block->size;
  std::memcpy(data, block->data, keep);
  if (bytes > keep) {
    std::memset(static_cast<uint8_t*>(data) + keep, (flags & GMEM_ZEROINIT) ? 0 : 0xCD,
                bytes - keep);
  }
  // Freed only once its bytes are copied. Lock count and allocation flags carry over unchanged.
  std::free(block->data);
  block->data = data;
  block->size = bytes;
  return mem;
}
} // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  return Logged(standin::Call::GlobalAlloc, flags, bytes, Alloc(flags, bytes));
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
  return Logged(standin::Call::GlobalReAlloc, flags, bytes, ReAlloc(mem, bytes, flags));
}

LPVOID WINAPI GlobalLock(HGLOBAL mem) {
  if (standin::detail::Enter(standin::Call::GlobalLock) != standin::detail::Fault::None) {
    return nullptr;
  }
  Block* block = Find(mem);
  if (!block) return nullptr;
  ++block->locks;
  return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL mem) {
  Block* block = Find(mem);
  if (!block || block->locks == 0) return FALSE;
  --block->locks;
  // With two locks held, the first unlock returns TRUE and the second FALSE. FALSE also answers an
  // unknown or unlocked handle.
  return block->locks != 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL mem) {
  auto it = Blocks().find(mem);
  if (it == Blocks().end()) return mem; // failure: the handle comes back
  std::free(it->second.data);
  Blocks().erase(it);
  return 0;
}

SIZE_T WINAPI GlobalSize(HGLOBAL mem) {
  Block* block = Find(mem);
  return block ? block->size : 0;
}

namespace standin {
void StartAllocationLog() {
  Log().clear();
  g_logging = true;
}
// The records stay readable until the next start clears them.
void StopAllocationLog() { g_logging = false; }
std::vector<AllocationRecord> AllocationLog() { return Log(); }

uint32_t LiveBlocks() { return static_cast<uint32_t>(Blocks().size()); }
uint32_t LocksHeld() {
  uint32_t locks = 0;
  for (const auto& entry : Blocks()) locks += entry.second.locks;
  return locks;
}
uint32_t LockCount(HGLOBAL mem) {
  Block* block = Find(mem);
  return block ? block->locks : 0;
}
bool IsLiveBlock(HGLOBAL mem) { return Find(mem) != nullptr; }
bool IsMoveable(HGLOBAL mem) {
  Block* block = Find(mem);
  return block && (block->flags & GMEM_MOVEABLE);
}
// Scans every block for a half-open range: in a 10-byte block offset 9 matches and 10 does not,
// and an empty block never matches. Each output may be null; none is written when nothing matches.
bool BlockContaining(const void* address, HGLOBAL* mem, SIZE_T* offset, SIZE_T* size) {
  auto* at = static_cast<const uint8_t*>(address);
  for (const auto& entry : Blocks()) {
    auto* start = static_cast<const uint8_t*>(entry.second.data);
    if (at >= start && at < start + entry.second.size) {
      if (mem) *mem = entry.first;
      if (offset) *offset = static_cast<SIZE_T>(at - start);
      if (size) *size = entry.second.size;
      return true;
    }
  }
  return false;
}
} // namespace standin
