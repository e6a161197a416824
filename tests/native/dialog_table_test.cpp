// The register of dialog parameter blocks.
#include "dialogs/dialog_table.h"
#include "support/failure_rows.h"
#include "support/plugin_test.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const Report FullReport = rows::DlgEntryAllocFull;
const Report MemoryReport = rows::DlgEntryAllocMemory;
const Report FreeMissReport = rows::DlgEntryFreeMissing;
const Report FindMissReport = rows::DlgEntryFindMissing;

class DialogTableTest : public PluginTest {
protected:
  // Blocks must be released here, before the table check, or they would stay registered for the
  // next test. A test that calls DlgEntryAlloc directly has to account for its block itself.
  void TearDown() override {
    for (void* block : held_) DlgEntryFree(block);
    for (const DialogEntry& entry : DialogEntryTable) EXPECT_EQ(entry.memoryHandle, 0u);
    PluginTest::TearDown();
  }
  void* Alloc() {
    void* block = DlgEntryAlloc(DialogParamsSize);
    if (block) held_.push_back(block);
    return block;
  }
  // The block must come from Alloc(), since erasing a pointer that is not in held_ is undefined.
  // Tests of unknown addresses therefore call DlgEntryFree directly.
  void Free(void* block) {
    EXPECT_EQ(DlgEntryFree(block), 1);
    held_.erase(std::find(held_.begin(), held_.end(), block));
  }
  // Asks for a live handle as well as a matching address, so a released slot is not found. The
  // result is -1 when no slot matches, which must not be used as an index.
  static int SlotOf(const void* block) {
    for (int i = 0; i < DialogEntryCount; ++i) {
      if (DialogEntryTable[i].memoryHandle && DialogEntryTable[i].block == block) return i;
    }
    return -1;
  }
  // Stands in for the step in which a box that is coming up stores its window in its block.
  static void SetWindow(void* block, uint32_t window) {
    static_cast<DialogParams*>(block)->dialogWindow = window;
  }
  std::vector<void*> held_;
};

TEST_F(DialogTableTest, BlocksAreFixedZeroFilledAndLocked) {
  void* block = Alloc();
  ASSERT_NE(block, nullptr);
  const DialogEntry& entry = DialogEntryTable[SlotOf(block)];
  EXPECT_FALSE(standin::IsMoveable(entry.memoryHandle));
  EXPECT_EQ(GlobalSize(entry.memoryHandle), 24u);
  EXPECT_EQ(standin::LockCount(entry.memoryHandle), 1u);
  EXPECT_EQ(entry.blockSize, 24u);
  const uint8_t zero[24] = {};
  EXPECT_EQ(std::memcmp(block, zero, 24), 0);
  // Copied now because entry refers to the table itself, where releasing the block clears the
  // handle.
  const HGLOBAL handle = entry.memoryHandle;
  Free(block);
  EXPECT_FALSE(standin::IsLiveBlock(handle));
  EXPECT_EQ(entry.block, nullptr);
  EXPECT_EQ(entry.blockSize, 24u) << "kept when released";
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DialogTableTest, TwentySlotsThenFullUntilOneIsFreed) {
  for (int i = 0; i < DialogEntryCount; ++i) {
    void* block = Alloc();
    ASSERT_NE(block, nullptr) << i;
    EXPECT_EQ(SlotOf(block), i);
  }
  const uint32_t blocks = standin::LiveBlocks();
  standin::ResetCounts();
  EXPECT_EQ(DlgEntryAlloc(24), nullptr);
  // The full table is noticed before memory is asked for, so the refusal has nothing to give back.
  EXPECT_EQ(standin::CallCount(standin::Call::GlobalAlloc), 0u);
  EXPECT_EQ(standin::LiveBlocks(), blocks);
  EXPECT_EQ(Reports(), std::vector<Report>{FullReport});

  // Slots were filled in order, so index 7 is the block in slot 7. The pointer is taken first
  // because Free() removes it from held_.
  void* seventh = held_[7];
  Free(seventh);
  void* again = Alloc();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SlotOf(again), 7);
}

TEST_F(DialogTableTest, LowestFreeSlotIsReused) {
  void* first = Alloc();
  void* second = Alloc();
  void* third = Alloc();
  Free(second);
  void* next = Alloc();
  EXPECT_EQ(SlotOf(first), 0);
  EXPECT_EQ(SlotOf(third), 2);
  EXPECT_EQ(SlotOf(next), 1);
}

TEST_F(DialogTableTest, MemoryFailuresLeaveTheSlotFree) {
  standin::FailNth(standin::Call::GlobalAlloc, 1);
  EXPECT_EQ(DlgEntryAlloc(24), nullptr);
  // This time the allocation succeeds and the lock fails, so a handle already exists when the slot
  // has to be given up.
  standin::FailNth(standin::Call::GlobalLock, 1);
  EXPECT_EQ(DlgEntryAlloc(24), nullptr);
  EXPECT_EQ(Reports(), (std::vector<Report>{MemoryReport, MemoryReport}));
  EXPECT_EQ(DialogEntryTable[0].memoryHandle, 0u);
  EXPECT_EQ(SlotOf(Alloc()), 0);
}

TEST_F(DialogTableTest, FindComparesTheLow16BitsOfTheWindow) {
  void* a = Alloc();
  void* b = Alloc();
  SetWindow(a, 0x00010042);
  SetWindow(b, 0x00020043);
  EXPECT_EQ(DlgEntryFind(0x00010042, 0), a);
  // 0xBEEF0042 and the stored 0x00010042 share the low half 0x0042, and the differing high halves
  // are ignored.
  EXPECT_EQ(DlgEntryFind(0xBEEF0042, 0), a);
  EXPECT_EQ(DlgEntryFind(0x00000043, 0), b);
  EXPECT_TRUE(Reports().empty());
  // The first matching slot wins.
  SetWindow(b, 0x77770042);
  EXPECT_EQ(DlgEntryFind(0x77770042, 0), a);
  // Another key position reads another word of the block.
  static_cast<DialogParams*>(b)->callerValue = 0x5555;
  // Block a still holds zeros at offset 8, so the search passes over it although its slot comes
  // first.
  EXPECT_EQ(DlgEntryFind(0x5555, 8), b);
  EXPECT_TRUE(Reports().empty());
  // A key that would lie past the end of every block matches nothing.
  EXPECT_EQ(DlgEntryFind(0, 23), nullptr);
  // A 16-bit key at offset 23 would need byte 24, but the 24-byte blocks end at byte 23.
  EXPECT_EQ(Reports(), std::vector<Report>{FindMissReport});
}

TEST_F(DialogTableTest, FindMissesABlockNotYetGivenItsWindow) {
  Alloc(); // dialogWindow still 0
  EXPECT_EQ(DlgEntryFind(0x00010042, 0), nullptr);
  EXPECT_EQ(Reports(), std::vector<Report>{FindMissReport});
  // Window 0 (no real window) is what a waiting block holds.
  EXPECT_EQ(DlgEntryFind(0, 0), held_[0]);
}

TEST_F(DialogTableTest, MessageLookupIsQuietWhileABlockWaitsForItsWindow) {
  void* open = Alloc();
  SetWindow(open, 0x00010042);
  EXPECT_EQ(DlgEntryFindForMessage(0x00010042, 0), open);
  // The one block in the table already has its window, so nothing explains the miss and it is
  // reported.
  EXPECT_EQ(DlgEntryFindForMessage(0x00010044, 0), nullptr);
  EXPECT_EQ(Reports(), std::vector<Report>{FindMissReport});
  ClearReports();
  Alloc(); // a box on its way up: its font message comes before WM_INITDIALOG
  // The same miss as before, but now a block with window 0 is in the table and the message may
  // belong to it.
  EXPECT_EQ(DlgEntryFindForMessage(0x00010044, 0), nullptr);
  EXPECT_EQ(DlgEntryFindForMessage(0x00010042, 0), open);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DialogTableTest, FreeOfAnUnknownOrFreedAddressChangesNothing) {
  void* block = Alloc();
  void* other = Alloc();
  Free(block);
  DialogEntry before[DialogEntryCount];
  // A copy of the whole table, so the comparison below also catches a change to a slot that has
  // nothing to do with the failed calls.
  std::memcpy(before, DialogEntryTable, sizeof before);
  int local = 0;
  EXPECT_EQ(DlgEntryFree(block), 0);
  EXPECT_EQ(DlgEntryFree(&local), 0);
  EXPECT_EQ(DlgEntryFree(nullptr), 0) << "a released slot's block is 0, but it is not in use";
  EXPECT_EQ(Reports(), (std::vector<Report>{FreeMissReport, FreeMissReport, FreeMissReport}));
  EXPECT_EQ(std::memcmp(before, DialogEntryTable, sizeof before), 0);
  EXPECT_EQ(SlotOf(other), 1);
}

} // namespace
