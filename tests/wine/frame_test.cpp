// The real VX32TIMG.fio on a real Win32 runtime: its entry points by ordinal
// and by name, the stack each removes, the format descriptor, and a report
// from its own string table reaching our VX32MISC.
#include "stack_thunk.h"
#include "vx32misc_reports.h"
#include "wine_check.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

struct Export {
  const char* name;
  int ordinal;
  // Counted in 32-bit arguments, so a callee under the standard convention removes four times as
  // many bytes.
  int arguments;
};

const Export kExports[] = {
    {"vxDLLGetFileFmtNum", 2, 0},    {"DlgProcImgInfo", 3, 4},
    {"DlgProcFormatInfo", 5, 4},     {"vxImgGetFormatInfo", 11, 0},
    {"vxImgGetFileData", 12, 4},     {"vxImgShowDlgFormatInfo", 13, 3},
    {"vxImgShowDlgFileData", 14, 6}, {"vxImgFileRead", 16, 6},
    {"vxImgFileWrite", 17, 4},       {"vxImgShowDlgOpenOption", 18, 5},
    {"vxImgFileReadVector", 19, 7},  {"vxImgFileWriteVector", 20, 5},
    {"vxImgGetOffsetTable", 21, 2},  {"vxImgGetPreviewImage", 22, 2},
};

HMODULE g_plugin;

const void* ByOrdinal(int ordinal) {
  return reinterpret_cast<const void*>(GetProcAddress(g_plugin, MAKEINTRESOURCEA(ordinal)));
}

std::string TempPath(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  // GetTempPathA ends the directory with a backslash, so the name can follow directly.
  return std::string(dir) + name;
}

// Ends any box the plug-in shows, so that the stack check of the dialog
// entry points does not wait for a person.
VOID CALLBACK CloseBoxes(HWND, UINT, UINT_PTR, DWORD) {
  for (const char* caption : {"IMG Format Info", "Properties"}) {
    HWND box = FindWindowA(MAKEINTATOM(32770), caption);
    // Posted, so that the box's own loop handles it as an OK press after this callback has
    // returned. The timer repeats, so a box not yet up is caught on a later tick.
    if (box) PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
}

void CheckExportTable() {
  for (const Export& e : kExports) {
    // Both lookups must give the same address. Two nulls would also be equal, which is why
    // presence is recorded separately.
    const void* byName = reinterpret_cast<const void*>(GetProcAddress(g_plugin, e.name));
    const void* byOrdinal = ByOrdinal(e.ordinal);
    ::winecheck::Record(byOrdinal != nullptr, __FILE__, __LINE__,
                        std::string("ordinal ") + std::to_string(e.ordinal) + " present");
    ::winecheck::Record(byName == byOrdinal, __FILE__, __LINE__,
                        std::string(e.name) + " is ordinal " + std::to_string(e.ordinal));
  }
  // The numbers from 1 to 23 that kExports leaves out.
  for (int empty : {1, 4, 6, 7, 8, 9, 10, 15, 23}) {
    ::winecheck::Record(ByOrdinal(empty) == nullptr, __FILE__, __LINE__,
                        "ordinal " + std::to_string(empty) + " is empty");
  }
}

// Arguments each export can take safely: handles that fail cleanly, records
// with nothing to do.
void CheckStackBalance() {
  std::string readPath = TempPath("gemimg-stack-read.img");
  std::string writePath = TempPath("gemimg-stack-write.img");
  // Made empty and closed, then reopened through _lopen, whose HFILE is the kind of handle the
  // plug-in's file calls take.
  HANDLE made = CreateFileA(readPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(made);
  HFILE readFile = _lopen(readPath.c_str(), OF_READ);
  HFILE writeFile = _lcreat(writePath.c_str(), 0);

  // A record that reads and writes nothing: width and height 0.
  HGLOBAL record = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 753);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(record));
  // The block is zero-filled, so on this little-endian platform one low byte sets a whole field,
  // 18 at offset 750 for instance.
  bytes[588] = 1;  // bitsPerPixel
  bytes[608] = 64; // dataType: black and white
  bytes[744] = 64; // imgDataType
  bytes[736] = 1;  // imgPlanes
  bytes[750] = 18; // imgDataOffset
  GlobalUnlock(record);

  // The timer only fires inside a message loop, and this program has none of its own, so it acts
  // while a box shown by an export is running one.
  UINT_PTR timer = SetTimer(nullptr, 0, 200, CloseBoxes);
  for (const Export& e : kExports) {
    // Eight slots cover the longest list in kExports, seven. Arguments not set below are passed as
    // 0.
    uint32_t args[8] = {};
    switch (e.ordinal) {
    case 12: args[0] = static_cast<uint32_t>(readFile); break;
    case 14: args[2] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)); break;
    case 16:
      args[0] = static_cast<uint32_t>(readFile);
      args[2] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
      break;
    case 17:
      args[0] = static_cast<uint32_t>(writeFile);
      args[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
      break;
    default: break;
    }
    uint32_t result = 0;
    // left is 0 only if the callee popped exactly its own arguments: ordinal 19 with 7 must remove
    // 28 bytes. One that removed none would leave 28, and CallAndMeasure restores the stack either
    // way.
    int32_t left = CallAndMeasure(ByOrdinal(e.ordinal), e.arguments, args, &result);
    ::winecheck::Record(left == 0, __FILE__, __LINE__,
                        std::string(e.name) + " removes " + std::to_string(4 * e.arguments) +
                            " argument bytes (left " + std::to_string(left) + ")");
    if (e.ordinal == 11 && result)
      GlobalFree(reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(result)));
    // 0 and 0xFFFFFFFF are results without a block, so neither may reach GlobalFree.
    if (e.ordinal == 12 && result && result != 0xFFFFFFFFu) {
      GlobalFree(reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(result)));
    }
  }
  KillTimer(nullptr, timer);
  GlobalFree(record);
  // Closed before deletion, because Windows refuses to delete a file while such a handle is open.
  _lclose(readFile);
  _lclose(writeFile);
  DeleteFileA(readPath.c_str());
  DeleteFileA(writePath.c_str());
}

void CheckFixedResults() {
  struct Fixed {
    int ordinal;
    int arguments;
    uint32_t result;
  };
  for (const Fixed& f : {Fixed{2, 0, 1}, Fixed{18, 5, 0}, Fixed{19, 7, 0}, Fixed{20, 5, 0},
                         Fixed{21, 2, 0}, Fixed{22, 2, 0xFFFFFFFFu}}) {
    // Arbitrary non-zero arguments: the fixed results must not depend on them.
    uint32_t args[7] = {7, 7, 7, 7, 7, 7, 7};
    uint32_t result = 12345;
    CallAndMeasure(ByOrdinal(f.ordinal), f.arguments, args, &result);
    ::winecheck::Record(result == f.result, __FILE__, __LINE__,
                        "ordinal " + std::to_string(f.ordinal) + " returns " +
                            std::to_string(static_cast<int32_t>(f.result)));
  }
}

void CheckFormatInfo() {
  auto getFormatInfo = reinterpret_cast<HGLOBAL(WINAPI*)()>(const_cast<void*>(ByOrdinal(11)));
  HGLOBAL first = getFormatInfo();
  // Each call must hand out a block of its own, so that the caller can free one without touching
  // the other.
  HGLOBAL second = getFormatInfo();
  CHECK(first != nullptr);
  CHECK(second != nullptr);
  CHECK(first != second);
  if (!first) return;
  CHECK_EQ(GlobalSize(first), static_cast<SIZE_T>(112));
  CHECK((GlobalFlags(first) & GMEM_LOCKCOUNT) == 0);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(first));
  // Bytes not named below must be 0, so the comparison also catches stray data in gaps and after
  // the strings.
  uint8_t expected[112] = {};
  expected[0] = 3;
  // The lengths include the end of the string: 28 + 4 = 32 is where the next one starts, and 10
  // covers nine characters and the zero.
  std::memcpy(expected + 28, "IMG", 4);
  std::memcpy(expected + 32, "GEM Image", 10);
  expected[80] = 1;
  int differing = 0;
  for (int i = 0; i < 112; ++i) differing += bytes[i] != expected[i];
  CHECK_EQ(differing, 0);
  GlobalUnlock(first);
  GlobalFree(first);
  if (second) GlobalFree(second);
}

// A probe of an empty file fails on its first header word: the two reports
// come from the DLL's string table with the DLL's numbers.
void CheckReportReachesHost() {
  std::string path = TempPath("gemimg-empty.img");
  HANDLE made = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(made);
  HFILE file = _lopen(path.c_str(), OF_READ);
  auto probe = reinterpret_cast<intptr_t(WINAPI*)(HFILE, int32_t, int32_t, int32_t)>(
      const_cast<void*>(ByOrdinal(12)));
  // The stack checks ran before this and may have left reports; only those of this probe are to be
  // counted.
  MiscReportClear();
  intptr_t result = probe(file, 0, 0, 0);
  _lclose(file);
  DeleteFileA(path.c_str());
  CHECK_EQ(result, static_cast<intptr_t>(0));
  CHECK_EQ(MiscReportCount(), 2);
  MiscReport first{}, second{};
  MiscReportGet(0, &first);
  MiscReportGet(1, &second);
  CHECK(first.moduleCode == 831 && first.routineNumber == 5 && first.siteNumber == 1 &&
        first.messageId == 7020);
  CHECK(std::strcmp(first.text, "Unknown file format.") == 0);
  // The same message is logged twice, first under routine 5 and then under routine 1.
  CHECK(second.moduleCode == 831 && second.routineNumber == 1 && second.siteNumber == 1 &&
        second.messageId == 7020);
}

} // namespace

int main() {
  g_plugin = LoadLibraryA("VX32TIMG.fio");
  CHECK(g_plugin != nullptr);
  if (!g_plugin) return ::winecheck::Summary("frame_test");
  CheckExportTable();
  CheckFixedResults();
  CheckFormatInfo();
  CheckStackBalance();
  CheckReportReachesHost();
  return ::winecheck::Summary("frame_test");
}
