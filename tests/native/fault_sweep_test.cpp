// Fault-injection sweep over the entry points: for each entry point and data
// type, the 1st, 2nd, ... call of every stand-in function that can fail is
// made to fail in turn (and every read and write to come back short), until
// a run completes without the fault firing. Each run must end in a failure
// value or in the fault-free run's very output, report only rows of the
// failure table (support/failure_rows.h) that a fault at that entry point
// may give, leave no block, lock or palette behind, and leave the host's
// record as a failed call must (no palette after a failed read, the record
// untouched after a failed write).
#include "support/failure_rows.h"
#include "support/plugin_test.h"

#include "img/img_header.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>

namespace {

using Site = std::tuple<int32_t, int32_t, int32_t, int32_t>; // module, routine, site, message

// Cuts a row down to the four numbers a report also carries, so rows and reports can be looked up
// under the same set key; owner and sweep mask are left out.
Site SiteOf(const FailureRow& row) {
  return {row.moduleCode, row.routineNumber, row.siteNumber, row.messageId};
}

// The rows of the failure table that a fault may end in at the entry point.
std::set<Site> SweepRows(uint32_t entry) {
  // A row's `sweeps` is a bit mask, so one row can be allowed for several entry points. A row with
  // none of the bits of `entry` is left out, and the sweep then fails if a fault reports it.
  std::set<Site> sites;
  for (const FailureRow* row : rows::All) {
    if (row->sweeps & entry) sites.insert(SiteOf(*row));
  }
  return sites;
}

// A record that cannot be locked cannot be cleaned either: the reader then
// leaves it, palette included, as it was.
const Site kReadRecordNotLocked = SiteOf(rows::ReadRecordLock);

// The grown record cannot be locked to be completed: the file is whole, the
// record has grown, its public part is as the host gave it.
const Site kWriteGrownNotLocked = SiteOf(rows::GrownRecordLock);

// A palette block that cannot be had only costs the remapping: the write
// succeeds with other output.
const std::set<Site> kWriteDegrading = {SiteOf(rows::PaletteBlock)};

// What one run of a scenario hands back to the sweep. `succeeded` and `failureValue` are set
// separately, so a result that is neither shows up: a write returning 5 leaves both false.
// `output` must be free of anything that varies between runs, as it is compared byte for byte with
// the fault-free run's.
struct Outcome {
  bool fired = false;
  bool succeeded = false;
  bool failureValue = false; // the result is one of the entry point's failure values
  std::vector<uint8_t> output;
  std::string stateProblem; // the host's record after the call, when wrong
};

// One entry point with its input, in a form the sweep can run again and again. A report outside
// `allowed` fails the test; one in `degrading` is allowed too, but also waives the output
// comparison for that run.
struct Scenario {
  std::string name;
  std::set<Site> allowed;
  std::set<Site> degrading;
  // A failed string load may change what a success shows (an empty format
  // name, a missing label), not whether it succeeds.
  bool textsMayDiffer = false;
  // Sets up, calls arm() right before the entry point, runs it, and tidies
  // up what the host owns.
  std::function<Outcome(const std::function<void()>& arm)> run;
};

// ---- Fixture files ---------------------------------------------------------

void PutWords(std::vector<uint8_t>* out, std::initializer_list<uint16_t> words) {
  // The header words go out high byte first whatever the machine's own order: 800 is 0x0320 and
  // becomes 03 20.
  for (uint16_t w : words) {
    out->push_back(static_cast<uint8_t>(w >> 8));
    out->push_back(static_cast<uint8_t>(w));
  }
}

// Bit strings, solid runs, pattern runs and replication records, long enough
// that the decoder refills its buffer more than once.
std::vector<uint8_t> BlackWhiteFile() {
  // The header is eight words, so the data starts at byte 16. A line is 800 / 8 = 100 bytes, and
  // each branch below must code exactly that many.
  std::vector<uint8_t> f;
  PutWords(&f, {1, 8, 1, 1, 85, 85, 800, 240});
  for (int line = 0; line < 240;) {
    int count = line % 11 == 5 ? 3 : 1;
    // The replication record comes before the line it repeats, and its last byte is the total
    // number of lines, the coded one included.
    if (count > 1) f.insert(f.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(count)});
    if (line % 3 == 1) {
      // In a solid run the top bit gives the colour and the low seven bits the length: 0xB2 is
      // 0x80 + 50.
      f.insert(f.end(), {0x32, 0xB2}); // 50 of 0x00, 50 of 0xFF
    } else if (line % 3 == 2) {
      // A pattern run: a zero byte, the repeat count and the pattern, which is one byte long by
      // the header's fourth word. 100 repeats fill the line.
      f.insert(f.end(), {0x00, 100, 0xA5});
    } else {
      // A bit string: 0x80, the length, then the bytes themselves. The values depend on line and
      // column, so a line decoded from the wrong place in the buffer gives other output.
      f.insert(f.end(), {0x80, 100});
      for (int i = 0; i < 100; ++i) f.push_back(static_cast<uint8_t>(line * 7 + i));
    }
    line += count;
  }
  return f;
}

std::vector<uint8_t> Colour16File() {
  // This header has nine words, 18 bytes. Each of the 400 / 8 = 50 byte planes of a line is a bit
  // string of its own, and all four follow one another before the next line starts.
  std::vector<uint8_t> f;
  PutWords(&f, {1, 9, 4, 1, 85, 85, 400, 48, 1});
  for (int line = 0; line < 48;) {
    int count = line % 7 == 2 ? 2 : 1;
    // One replication record serves all four planes, so it is written once, ahead of the plane
    // loop.
    if (count > 1) f.insert(f.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(count)});
    for (int plane = 0; plane < 4; ++plane) {
      f.insert(f.end(), {0x80, 50});
      for (int i = 0; i < 50; ++i)
        f.push_back(static_cast<uint8_t>(line * 13 + plane * 31 + i * 3));
    }
    line += count;
  }
  return f;
}

// ---- Host side -------------------------------------------------------------

struct ReadHost {
  // All lines received, end to end: for each one a byte of line number, a byte of flags, then
  // `lineBytes` bytes of pixels.
  std::vector<uint8_t> lines;
  uint32_t lineBytes;
};

// Line number and flags are recorded with the pixels so that a line skipped, repeated or out of
// order makes the output differ, even between lines of equal content. Both are cut to a byte,
// which is enough for the 240 lines of the larger fixture.
int32_t VX_STDCALL CollectLine(intptr_t context, int32_t, int32_t lineNumber, int32_t, int32_t,
                               LinePointer* cell, int32_t flags, int32_t, int32_t) {
  auto* host = reinterpret_cast<ReadHost*>(context);
  host->lines.push_back(static_cast<uint8_t>(lineNumber));
  host->lines.push_back(static_cast<uint8_t>(flags));
  // The argument is the address of a cell that holds the line's address, hence the extra
  // dereference. The bytes are copied during the call and no pointer into the reader's buffer is
  // kept.
  const auto* line = static_cast<const uint8_t*>(*cell);
  host->lines.insert(host->lines.end(), line, line + host->lineBytes);
  return 1;
}

struct WriteHost {
  // Bits per pixel times (21 + 7) / 8 = 3 for the width used here: 3 bytes for black and white, 24
  // for the 8-bit and 16-colour types, 48 for hi-colour, 72 for RGB.
  uint32_t lineLength;
  int32_t type;
  std::vector<uint8_t> line;
  // Holds the address of `line`. ProvideLine returns the address of this field, so the host must
  // stay where it is for the whole write.
  void* cell = nullptr;
};

// The host's side of a write. The content follows from the line index and type alone, so every run
// of a scenario offers the same picture and the outputs can be compared.
intptr_t VX_STDCALL ProvideLine(intptr_t context, int32_t, int32_t lineIndex, int32_t, int32_t,
                                int32_t, int32_t, int32_t) {
  auto* host = reinterpret_cast<WriteHost*>(context);
  host->line.assign(host->lineLength, 0);
  int32_t source = lineIndex == 2 || lineIndex == 3 ? 1 : lineIndex; // lines 1-3 repeat
  for (uint32_t i = 0; i < host->lineLength; ++i) {
    auto v = static_cast<uint8_t>(source * 29 + i * 11 + (i / 5));
    // A 16-colour line has one palette index per byte, so values are brought into 0 to 15: the 85
    // above becomes 5.
    host->line[i] = host->type == DataTypeIndexed16 ? v % 16 : v;
  }
  host->cell = host->line.data();
  // Line and cell belong to the host and not to this call, so the returned address still holds
  // after the return. The next call overwrites both.
  return reinterpret_cast<intptr_t>(&host->cell);
}

// The default covers the two 8-bit types and also 16 colours, whose pixels the host hands over one
// to a byte and not four bits each.
int32_t NaturalBitsPerPixel(int32_t type) {
  switch (type) {
  case DataTypeBlackWhite: return 1;
  case DataTypeRgb24: return 24;
  case DataTypeHiColor: return 16;
  default: return 8;
  }
}

// A palette that needs remapping: StandardPalette in reverse, one colour off.
HPALETTE HostPalette() {
  // LOGPALETTE already contains one entry, so the block has room for one more than the 16 used.
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + 16 * sizeof(PALETTEENTRY));
  auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = 16;
  for (int i = 0; i < 16; ++i) {
    const StandardPaletteEntry& s = StandardPalette[15 - i];
    // Flipping bits 0 and 3 of blue turns 0 into 9 and 255 into 246. The caller owns the palette
    // made from this and must delete it.
    logical->palPalEntry[i] = PALETTEENTRY{s.r, s.g, static_cast<uint8_t>(s.b ^ 9), 0};
  }
  return CreatePalette(logical);
}

class FaultSweep : public PluginTest, public ::testing::WithParamInterface<const char*> {
protected:
  // Must stay ahead of the two paths: members are initialised in order of declaration, and both
  // paths come from writing into this directory. The files thus exist before a test body can arm a
  // fault.
  TempDir dir_;
  std::string bwPath_ = dir_.Write("bw.img", BlackWhiteFile());
  std::string colourPath_ = dir_.Write("colour.img", Colour16File());

  // A probed record, made before any fault is armed.
  HGLOBAL Probe(const std::string& path) {
    // The caller owns the returned record and its palette and gives both back through FreeRecord.
    // The file is closed again here, so a scenario opens its own handle, standing at the start.
    HFILE file = OpenForRead(path);
    intptr_t record = vxImgGetFileData(file, 0, 0, 0);
    CloseFile(file);
    EXPECT_GT(record, 0);
    return static_cast<HGLOBAL>(record);
  }

  static void FreeRecord(HGLOBAL record) {
    // The palette handle is stored inside the block, so the palette has to go first; freeing the
    // block alone would leave it alive and upset the sweep's palette count. The record must not be
    // locked by the caller any more.
    auto* r = static_cast<FileData*>(GlobalLock(record));
    if (r && r->palette) DeleteObject(r->palette);
    GlobalUnlock(record);
    GlobalFree(record);
  }

  Scenario FormatInfo() {
    return {"vxImgGetFormatInfo",
            SweepRows(SweepFormatInfo),
            {},
            true,
            [](const std::function<void()>& arm) {
              Outcome o;
              arm();
              HGLOBAL info = vxImgGetFormatInfo();
              // The order matters in every scenario: ask whether the fault fired, then clear it,
              // then tidy up. A fault whose turn has not come is still armed here and could
              // otherwise hit the lock or free calls below, which are not the entry point's.
              o.fired = standin::FaultFired();
              standin::ClearFaults();
              o.succeeded = info != 0;
              o.failureValue = info == 0;
              if (info) {
                const auto* bytes = static_cast<const uint8_t*>(GlobalLock(info));
                o.output.assign(bytes, bytes + GlobalSize(info));
                GlobalUnlock(info);
                GlobalFree(info);
              }
              return o;
            }};
  }

  Scenario GetFileData(const std::string& name, const std::string& path) {
    return {"vxImgGetFileData " + name,
            SweepRows(SweepProbe),
            {},
            false,
            [path](const std::function<void()>& arm) {
              Outcome o;
              HFILE file = OpenForRead(path);
              arm();
              intptr_t result = vxImgGetFileData(file, 0, 0, 0);
              o.fired = standin::FaultFired();
              standin::ClearFaults();
              CloseFile(file);
              o.succeeded = result > 0;
              // Two failure values are accepted, 0 and -1. Any other negative result is neither
              // success nor failure and fails the sweep.
              o.failureValue = result == 0 || result == -1;
              if (result > 0) {
                auto record = static_cast<HGLOBAL>(result);
                auto* r = static_cast<FileData*>(GlobalLock(record));
                // A copy, because the handle is overwritten below for the comparison while the
                // record must keep the real one for FreeRecord to delete.
                FileData copy = *r;
                if (copy.palette) {
                  // The handle says nothing about the colours, so the entries themselves go into
                  // the output and a palette with wrong colours is noticed.
                  PALETTEENTRY entries[16] = {};
                  UINT got = GetPaletteEntries(copy.palette, 0, 16, entries);
                  if (got != 16) o.stateProblem = "palette of " + std::to_string(got) + " entries";
                  const auto* e = reinterpret_cast<const uint8_t*>(entries);
                  o.output.assign(e, e + sizeof(entries));
                }
                copy.palette = copy.palette ? 1 : 0; // handle values differ between runs
                const auto* bytes = reinterpret_cast<const uint8_t*>(&copy);
                o.output.insert(o.output.end(), bytes, bytes + sizeof(copy));
                GlobalUnlock(record);
                FreeRecord(record);
              }
              return o;
            }};
  }

  Scenario FileRead(const std::string& name, const std::string& path) {
    return {"vxImgFileRead " + name,
            SweepRows(SweepRead),
            {},
            false,
            [this, path](const std::function<void()>& arm) {
              Outcome o;
              HGLOBAL record = Probe(path);
              auto* r = static_cast<FileData*>(GlobalLock(record));
              // 16-colour lines reach the host as one byte per pixel, so their length is the
              // width, 400 for the fixture; other lines are as long as one plane line of the file.
              ReadHost host{{},
                            r->imgDataType == DataTypeIndexed16 ? static_cast<uint32_t>(r->width)
                                                                : r->imgPlaneLineBytes};
              // Kept because a failed read is expected to clear the record's field, and the old
              // handle is then the one way left to ask whether the palette object still lives.
              HPALETTE palette = r->palette;
              GlobalUnlock(record);
              HFILE file = OpenForRead(path);
              arm();
              int32_t result =
                  vxImgFileRead(file, 0, record, reinterpret_cast<intptr_t>(&host), CollectLine, 0);
              o.fired = standin::FaultFired();
              standin::ClearFaults();
              CloseFile(file);
              o.succeeded = result > 0;
              o.failureValue = result <= 0;
              o.output = host.lines;
              r = static_cast<FileData*>(GlobalLock(record));
              bool notLocked = false;
              for (const Report& report : Reports())
                notLocked =
                    notLocked || Site{report.moduleCode, report.routineNumber, report.siteNumber,
                                      report.messageId} == kReadRecordNotLocked;
              // Three outcomes are told apart: record not lockable, where the palette must be
              // untouched; another failure, where the field must be zero and the palette deleted;
              // and success, where the handle must be the one from before.
              if (notLocked) {
                if (r->palette != palette) o.stateProblem = "an unlocked record was changed";
              } else if (result <= 0 &&
                         (r->palette != 0 || (palette && standin::IsLivePalette(palette)))) {
                o.stateProblem = "the palette outlived a failed read";
              }
              if (result > 0 && r->palette != palette)
                o.stateProblem = "a good read lost the palette";
              GlobalUnlock(record);
              FreeRecord(record);
              return o;
            }};
  }

  Scenario FileWrite(const std::string& name, int32_t type, bool withPalette) {
    return {"vxImgFileWrite " + name, SweepRows(SweepWrite), kWriteDegrading, false,
            [this, type, withPalette](const std::function<void()>& arm) {
              Outcome o;
              // 21 is no multiple of 8, so the last byte of a black and white line is only partly
              // used.
              const int32_t width = 21, height = 6;
              HPALETTE palette = withPalette ? HostPalette() : 0;
              // The block has only the public part, as a host would pass it. A write may enlarge
              // it to FileDataSize, which is why sizes are checked afterwards.
              HGLOBAL record = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, FileDataPublicSize);
              auto* r = static_cast<FileData*>(GlobalLock(record));
              // Filling all bytes with a varying pattern before the real fields are set makes a
              // stray change to any byte visible in the comparison with `before`.
              for (uint32_t i = 0; i < FileDataPublicSize; ++i)
                reinterpret_cast<uint8_t*>(r)[i] = static_cast<uint8_t>(i * 5 + 1);
              r->bitsPerPixel = NaturalBitsPerPixel(type);
              r->width = width;
              r->height = height;
              r->xResolution = 720000;
              r->yResolution = 960000;
              r->dataType = type;
              r->palette = palette;
              std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(r),
                                          reinterpret_cast<uint8_t*>(r) + FileDataPublicSize);
              GlobalUnlock(record);
              WriteHost host{static_cast<uint32_t>(r->bitsPerPixel) * ((width + 7) / 8), type, {}};
              std::string path = dir_.Path("out.img");
              HFILE file = OpenForWrite(path);
              arm();
              int32_t result =
                  vxImgFileWrite(file, record, reinterpret_cast<intptr_t>(&host), ProvideLine);
              o.fired = standin::FaultFired();
              standin::ClearFaults();
              CloseFile(file);
              o.succeeded = result == 1;
              o.failureValue = result == 0;
              o.output = ReadFileBytes(path);
              const auto* now = static_cast<const uint8_t*>(GlobalLock(record));
              if (result == 1) {
                // After a success the grown record counts as output as well as the file. Its
                // palette field is zeroed, at the record's start within the output plus the
                // field's offset.
                o.output.insert(o.output.end(), now, now + GlobalSize(record));
                // The palette handle differs from run to run.
                std::memset(
                    &o.output[o.output.size() - GlobalSize(record) + offsetof(FileData, palette)],
                    0, sizeof(uint32_t));
              } else {
                bool grownNotLocked = false;
                for (const Report& report : Reports())
                  grownNotLocked = grownNotLocked ||
                                   Site{report.moduleCode, report.routineNumber, report.siteNumber,
                                        report.messageId} == kWriteGrownNotLocked;
                // After a failure the block must still have its public size. The larger size
                // passes only with the report that the grown record could not be locked, and even
                // then the public bytes must equal `before`, palette handle included.
                SIZE_T size = GlobalSize(record);
                if ((size != FileDataPublicSize && !(grownNotLocked && size == FileDataSize)) ||
                    std::memcmp(now, before.data(), FileDataPublicSize) != 0)
                  o.stateProblem = "a failed write changed the host's record";
              }
              GlobalUnlock(record);
              GlobalFree(record);
              // The palette is the host's own, so it is deleted here after the record is gone,
              // whether the write succeeded or not.
              if (palette) DeleteObject(palette);
              return o;
            }};
  }

  Scenario FormatDialog() {
    return {"vxImgShowDlgFormatInfo",
            SweepRows(SweepFormatDialog),
            {},
            true,
            [](const std::function<void()>& arm) {
              Outcome o;
              standin::ClearDialogActions(); // no actions: the box is closed as by its close box
              arm();
              int32_t result = vxImgShowDlgFormatInfo(0, 0, 0);
              o.fired = standin::FaultFired();
              standin::ClearFaults();
              o.succeeded = result > 0;
              o.failureValue = result == 0;
              o.output.push_back(static_cast<uint8_t>(result));
              return o;
            }};
  }

  Scenario PropertiesDialog(const std::string& name, const std::string& path) {
    return {"vxImgShowDlgFileData " + name,
            SweepRows(SweepPropertiesDialog),
            {},
            true,
            [this, path](const std::function<void()>& arm) {
              Outcome o;
              HGLOBAL record = Probe(path);
              standin::ClearDialogActions();
              arm();
              int32_t result = vxImgShowDlgFileData(0, 0, record, 0, 1, 1);
              o.fired = standin::FaultFired();
              standin::ClearFaults();
              o.succeeded = result > 0;
              o.failureValue = result == 0;
              o.output.push_back(static_cast<uint8_t>(result));
              // Asked before FreeRecord, since afterwards the record no longer exists and its lock
              // count could not be tied to it.
              if (standin::LockCount(record) != 0) o.stateProblem = "the record stayed locked";
              FreeRecord(record);
              return o;
            }};
  }

  // Turns a test parameter into its scenario, so a name added to the list at the end needs a line
  // here. An unknown name fails the test, and the scenario returned then merely gives the caller
  // something to run.
  Scenario Named(const std::string& name) {
    if (name == "format_info") return FormatInfo();
    if (name == "probe_bw") return GetFileData("black and white", bwPath_);
    if (name == "probe_16") return GetFileData("16 colours", colourPath_);
    if (name == "read_bw") return FileRead("black and white", bwPath_);
    if (name == "read_16") return FileRead("16 colours", colourPath_);
    if (name == "write_bw") return FileWrite("black and white", DataTypeBlackWhite, false);
    if (name == "write_16") return FileWrite("16 colours, remapped", DataTypeIndexed16, true);
    if (name == "write_16_plain") return FileWrite("16 colours", DataTypeIndexed16, false);
    if (name == "write_8") return FileWrite("8-bit", DataType8Bit, false);
    if (name == "write_8alt") return FileWrite("8-bit alt", DataType8BitAlt, false);
    if (name == "write_rgb") return FileWrite("RGB", DataTypeRgb24, false);
    if (name == "write_hicolor") return FileWrite("hi-colour", DataTypeHiColor, false);
    if (name == "dialog_format") return FormatDialog();
    if (name == "dialog_bw") return PropertiesDialog("black and white", bwPath_);
    if (name == "dialog_16") return PropertiesDialog("16 colours", colourPath_);
    ADD_FAILURE() << "no scenario " << name;
    return FormatInfo();
  }
};

struct Fault {
  standin::Call call;
  bool isShort;
  uint32_t bytes;
};

// Gives the fault's place in a failure message, such as "short ... (1 bytes) at call 3".
std::string Describe(const Fault& f, uint32_t nth) {
  std::string what = f.isShort ? "short " : "failed ";
  what += standin::CallName(f.call);
  if (f.isShort) what += " (" + std::to_string(f.bytes) + " bytes)";
  return what + " at call " + std::to_string(nth);
}

TEST_P(FaultSweep, EveryFaultPointEndsCleanly) {
  Scenario scenario = Named(GetParam());
  ClearReports();
  // The yardstick for all later runs: the same scenario with nothing armed. If it failed or
  // reported something, the comparisons below would mean nothing, so the test stops there.
  Outcome clean = scenario.run([] {});
  ASSERT_TRUE(clean.succeeded) << scenario.name << ": the fault-free run fails";
  ASSERT_TRUE(Reports().empty()) << scenario.name << ": the fault-free run reports "
                                 << ::testing::PrintToString(Reports());

  std::vector<Fault> faults;
  for (int c = 0; c < static_cast<int>(standin::Call::Count); ++c)
    faults.push_back({static_cast<standin::Call>(c), false, 0});
  for (standin::Call c : {standin::Call::Read, standin::Call::Write})
    for (uint32_t bytes : {0u, 1u}) faults.push_back({c, true, bytes});

  uint32_t points = 0;
  for (const Fault& fault : faults) {
    // The bound only stops a loop that would not end; the normal way out is the break. With three
    // calls of a function, nth = 1, 2, 3 fire and nth = 4 does not, which gives three points.
    for (uint32_t nth = 1; nth < 100000; ++nth) {
      ClearReports();
      // Taken anew for each run, so the checks below measure what this run left behind, not what
      // was alive before it.
      const uint32_t blocks = standin::LiveBlocks(), palettes = standin::LivePalettes();
      Outcome o = scenario.run([&] {
        if (fault.isShort) {
          standin::ShortNth(fault.call, nth, fault.bytes);
        } else {
          standin::FailNth(fault.call, nth);
        }
      });
      // The entry point made fewer than nth such calls, so this was another fault-free run and
      // higher numbers would not fire either.
      if (!o.fired) break;
      ++points;
      const std::string where = scenario.name + ", " + Describe(fault, nth);
      std::vector<Report> reports = Reports();
      bool degraded = false;
      for (const Report& r : reports) {
        Site site{r.moduleCode, r.routineNumber, r.siteNumber, r.messageId};
        EXPECT_TRUE(scenario.allowed.count(site))
            << where << ": report " << r << " is no row of the failure table";
        degraded = degraded || scenario.degrading.count(site);
      }
      if (o.succeeded) {
        // A string that fails to load may change the text shown, so only the output comparison is
        // dropped; the checks on reports, locks and blocks still apply.
        if (fault.call == standin::Call::LoadString && !fault.isShort && scenario.textsMayDiffer)
          degraded = true;
        // The writer ignores its seek's result: after the header the file
        // already stands at byte 18 when the host opened it at the start.
        if (fault.call == standin::Call::Seek) degraded = true;
        if (!degraded) {
          EXPECT_EQ(o.output, clean.output) << where << ": success with other output";
        }
      } else {
        EXPECT_TRUE(o.failureValue) << where << ": neither success nor a failure value";
        // Reports are demanded only of failed runs. A run that succeeds in spite of the fault may
        // be silent, as long as its output is right.
        EXPECT_FALSE(reports.empty()) << where << ": failed without a report";
      }
      EXPECT_EQ(o.stateProblem, "") << where;
      EXPECT_EQ(standin::LocksHeld(), 0u) << where << ": a lock was left";
      EXPECT_EQ(standin::LiveBlocks(), blocks) << where << ": a block was left";
      EXPECT_EQ(standin::LivePalettes(), palettes) << where << ": a palette was left";
      if (::testing::Test::HasFailure()) return; // the first faulty point tells enough
    }
  }
  std::printf("%s: %u fault points driven\n", scenario.name.c_str(), points);
  RecordProperty("fault_points", static_cast<int>(points));
  // A sweep in which no fault fired would pass without having tested anything.
  EXPECT_GT(points, 0u);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, FaultSweep,
                         ::testing::Values("format_info", "probe_bw", "probe_16", "read_bw",
                                           "read_16", "write_bw", "write_16", "write_16_plain",
                                           "write_8", "write_8alt", "write_rgb", "write_hicolor",
                                           "dialog_format", "dialog_bw", "dialog_16"));

} // namespace
