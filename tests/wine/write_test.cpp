// The real VX32TIMG.fio writing files on a real Win32 runtime: the writing
// LineProc called with its eight arguments under the standard convention,
// the bytes of each line path, the record grown behind the host's handle,
// and a refused record reported through our VX32MISC.
#include "vx32misc_reports.h"
#include "wine_check.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef intptr_t(WINAPI* WriteLineProc)(intptr_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t);
typedef int32_t(WINAPI* FileWriteProc)(HFILE, HGLOBAL, intptr_t, WriteLineProc);

struct Source {
  std::vector<std::vector<uint8_t>> lines;
  std::vector<int32_t> flags;
  bool argumentsRight = true;
  // ServeLine returns the address of this pointer, so it lives here rather than on the callback's
  // stack and stays valid after the return.
  void* cell = nullptr;
};

intptr_t WINAPI ServeLine(intptr_t context, int32_t zero, int32_t line, int32_t width, int32_t one,
                          int32_t flags, int32_t minusOne, int32_t seven) {
  auto* source = reinterpret_cast<Source*>(context);
  (void)width;
  if (zero != 0 || one != 1 || minusOne != -1 || seven != 7) source->argumentsRight = false;
  source->flags.push_back(flags);
  source->cell = source->lines[static_cast<size_t>(line) % source->lines.size()].data();
  return reinterpret_cast<intptr_t>(&source->cell);
}

std::string TempPath(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  HFILE file = _lopen(path.c_str(), OF_READ);
  if (file == HFILE_ERROR) return bytes;
  uint8_t buffer[4096];
  for (;;) {
    UINT got = _lread(file, buffer, sizeof buffer);
    // 0 is the end of the file; _lread reports an error as HFILE_ERROR, compared here as unsigned.
    // Both end the loop with what was read so far.
    if (got == 0 || got == static_cast<UINT>(HFILE_ERROR)) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  _lclose(file);
  return bytes;
}

HGLOBAL MakeRecord(int32_t dataType, int32_t bits, int32_t width, int32_t height) {
  // 17 bytes short of the 753 that CheckPath expects afterwards, so the writer has to enlarge the
  // block and keep the handle valid.
  HGLOBAL record = GlobalAlloc(GMEM_MOVEABLE, 736);
  auto* raw = static_cast<uint8_t*>(GlobalLock(record));
  // Junk in place of zeros, so a writer that counted on an unset field being 0 would show.
  std::memset(raw, 0x5A, 736);
  const int32_t fields[][2] = {{588, bits},   {592, width},    {596, height}, {600, 720000},
                               {604, 720000}, {608, dataType}, {612, 0}};
  for (const auto& field : fields) std::memcpy(raw + field[0], &field[1], 4);
  GlobalUnlock(record);
  return record;
}

struct Case {
  const char* name;
  int32_t dataType, bits, width, height;
  std::vector<std::vector<uint8_t>> lines;
  std::vector<uint8_t> data; // the file after its 18-byte header
};

void CheckPath(FileWriteProc write, const Case& c) {
  Source source;
  source.lines = c.lines;
  HGLOBAL record = MakeRecord(c.dataType, c.bits, c.width, c.height);
  std::string path = TempPath("vx32timg_write.img");
  HFILE file = _lcreat(path.c_str(), 0);
  int32_t result = write(file, record, reinterpret_cast<intptr_t>(&source), ServeLine);
  _lclose(file);
  ::winecheck::Record(result == 1, __FILE__, __LINE__, std::string(c.name) + ": result 1");
  ::winecheck::Record(source.argumentsRight, __FILE__, __LINE__,
                      std::string(c.name) + ": LineProc arguments");
  // The size test comes first in the condition below, since begin() + 18 is only valid with 18
  // bytes or more.
  std::vector<uint8_t> bytes = ReadAll(path);
  ::winecheck::Record(bytes.size() >= 18 &&
                          std::vector<uint8_t>(bytes.begin() + 18, bytes.end()) == c.data,
                      __FILE__, __LINE__, std::string(c.name) + ": scan-line bytes");
  CHECK_EQ(GlobalSize(record), 753u);
  // Locked only now, as growing a moveable block can change its address.
  const auto* raw = static_cast<const uint8_t*>(GlobalLock(record));
  int16_t offset;
  std::memcpy(&offset, raw + 750, 2);
  CHECK_EQ(offset, 18);
  CHECK_EQ(raw[748], 1); // imgWritten
  GlobalUnlock(record);
  GlobalFree(record);
  DeleteFileA(path.c_str());
}

void CheckRefusal(FileWriteProc write) {
  Source source;
  source.lines = {std::vector<uint8_t>(8, 0)};
  // Data type 3 with 8 bits must be refused before any output: no byte in the file, no line asked
  // for, and the record still at its 736 bytes.
  HGLOBAL record = MakeRecord(3, 8, 8, 1);
  std::string path = TempPath("vx32timg_refused.img");
  HFILE file = _lcreat(path.c_str(), 0);
  MiscReportClear();
  CHECK_EQ(write(file, record, reinterpret_cast<intptr_t>(&source), ServeLine), 0);
  _lclose(file);
  CHECK(ReadAll(path).empty());
  CHECK(source.flags.empty());
  CHECK_EQ(MiscReportCount(), 1);
  MiscReport report{};
  MiscReportGet(0, &report);
  CHECK_EQ(report.moduleCode, 833);
  CHECK_EQ(report.routineNumber, 1);
  CHECK_EQ(report.siteNumber, 2);
  CHECK_EQ(report.messageId, 7026);
  CHECK(std::strcmp(report.text,
                    "Unknown data type or file contains unsupported characteristics.") == 0);
  CHECK_EQ(GlobalSize(record), 736u);
  GlobalFree(record);
  DeleteFileA(path.c_str());
}

} // namespace

int main() {
  HMODULE plugin = LoadLibraryA("VX32TIMG.fio");
  CHECK(plugin != nullptr);
  if (!plugin) return ::winecheck::Summary("write_test");
  auto write = reinterpret_cast<FileWriteProc>(
      reinterpret_cast<void*>(GetProcAddress(plugin, MAKEINTRESOURCEA(17))));
  CHECK(write != nullptr);
  if (write) {
    // In the 16-colour case the pixels 0 to 9 are split into four bit planes: the lowest bits run
    // 0101010101, giving 0x55 0x40, and the next three planes give 0x33 0x00, 0x0F 0x00 and 0x00
    // 0xC0. Each goes out as 0x80, a count of 2 and the two bytes. RGB is split by colour instead,
    // with 1 and 4 first, then 2 and 5, then 3 and 6.
    const Case cases[] = {
        {"16 colours",
         8,
         8,
         10,
         1,
         {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0}},
         {0x80, 0x02, 0x55, 0x40, 0x80, 0x02, 0x33, 0x00, 0x80, 0x02, 0x0F, 0x00, 0x80, 0x02, 0x00,
          0xC0}},
        {"RGB",
         2,
         24,
         2,
         1,
         {std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
         {0x80, 0x02, 0x01, 0x04, 0x80, 0x02, 0x02, 0x05, 0x80, 0x02, 0x03, 0x06}},
        {"8-bit, two equal lines",
         4,
         8,
         3,
         2,
         {{7, 7, 9, 0, 0, 0, 0, 0}},
         {0x00, 0x00, 0xFF, 0x02, 0x00, 0x02, 0x07, 0x80, 0x01, 0x09}},
        {"black and white",
         64,
         1,
         10,
         3,
         {{0x00, 0x3F}, {0xFF, 0xFF}},
         {0x80, 0x02, 0xFF, 0xC0, 0x02, 0x80, 0x02, 0xFF, 0xC0}},
    };
    // The 8-bit case starts with 0x00 0x00 0xFF 0x02, two equal lines stored once, then two 7s as
    // 0x00 0x02 0x07 and a literal 9. Black and white is inverted: 0x00 0x3F becomes 0xFF 0xC0,
    // and 0xFF 0xFF becomes two zero bytes, stored as the run byte 0x02.
    for (const Case& c : cases) CheckPath(write, c);
    CheckRefusal(write);
  }
  FreeLibrary(plugin);
  return ::winecheck::Summary("write_test");
}
