// The failure rows of the plug-in that the tests use, in one table: each
// site's (module, routine, site, message), the test program that must reach
// it, and the entry points whose fault sweep may report it. A row the tests
// name is taken from here; every row is checked to be reached (see
// plugin_test.cpp): when a program has run all its tests, each row it owns
// must have been reported at least once.
#pragma once

#include "support/plugin_test.h"

#include <cstdint>
#include <string>

// Entry points, as the fault sweep drives them.
enum SweepEntry : uint32_t {
  SweepNone = 0,
  SweepFormatInfo = 1u << 0,
  SweepProbe = 1u << 1,
  SweepRead = 1u << 2,
  SweepWrite = 1u << 3,
  SweepFormatDialog = 1u << 4,
  SweepPropertiesDialog = 1u << 5,
  SweepDialogs = SweepFormatDialog | SweepPropertiesDialog,
  SweepAll = 0x3F,
};

struct FailureRow {
  int32_t moduleCode;
  int32_t routineNumber;
  int32_t siteNumber;
  int32_t messageId;
  const char* owner; // the test program (tests/native/<owner>.cpp) that reaches it
  uint32_t sweeps;   // SweepEntry bits: a fault there may end in this report
  // The report as MiscShowError receives it, with the message's text.
  operator Report() const;
  bool Is(const Report& report) const;
};

std::ostream& operator<<(std::ostream& out, const FailureRow& row);

// The text of a message of the string table (7015-7026).
std::string MessageText(int32_t messageId);

namespace rows {

// 830: reporting, the dialog entry table, the format descriptor and dialog.
inline constexpr FailureRow ReportLoadString{830, 4, 1, 7017, "frame_test", SweepAll};
inline constexpr FailureRow DlgEntryAllocMemory{830, 5, 1, 7015, "dialog_table_test", SweepDialogs};
inline constexpr FailureRow DlgEntryAllocFull{830, 5, 2, 7024, "dialog_table_test", SweepNone};
inline constexpr FailureRow DlgEntryFreeMissing{830, 6, 1, 7019, "dialog_table_test", SweepDialogs};
inline constexpr FailureRow DlgEntryFindMissing{830, 7, 1, 7019, "dialog_table_test", SweepDialogs};
inline constexpr FailureRow FormatInfoCreateDialog{
    830, 8, 2, 7018, "dialogs_test", SweepFormatDialog};
inline constexpr FailureRow FormatInfoAlloc{830, 10, 1, 7015, "frame_test", SweepFormatInfo};

// 831: the probe and the properties dialog.
inline constexpr FailureRow ProbeShortHeader{831, 1, 1, 7020, "probe_test", SweepProbe};
inline constexpr FailureRow ProbeColourModel{831, 1, 2, 7020, "probe_test", SweepNone};
inline constexpr FailureRow ProbeHeaderValues{831, 1, 3, 7020, "probe_test", SweepNone};
inline constexpr FailureRow ProbeAlloc{831, 1, 4, 7015, "probe_test", SweepProbe};
inline constexpr FailureRow ProbePlanes{831, 1, 5, 7020, "probe_test", SweepNone};
inline constexpr FailureRow ProbePalette{831, 1, 6, 7025, "probe_test", SweepProbe};
inline constexpr FailureRow ImgInfoCreateDialog{
    831, 2, 2, 7018, "dialogs_test", SweepPropertiesDialog};
inline constexpr FailureRow HeaderWordShort{831, 5, 1, 7020, "probe_test", SweepProbe};

// 832: the reader and the decoder.
inline constexpr FailureRow ReadBufferAlloc{832, 2, 1, 7015, "read_test", SweepRead};
inline constexpr FailureRow PlaneBufferAlloc{832, 2, 2, 7015, "read_test", SweepRead};
inline constexpr FailureRow LineBufferAlloc{832, 2, 3, 7015, "read_test", SweepRead};
inline constexpr FailureRow FirstRead{832, 2, 4, 7021, "read_test", SweepRead};
inline constexpr FailureRow ReplicationPastEnd{832, 2, 5, 7021, "read_test", SweepNone};
inline constexpr FailureRow ReadRecordLock{832, 2, 6, 7019, "read_test", SweepRead};
inline constexpr FailureRow ReadUnknownDataType{832, 2, 7, 7026, "read_test", SweepNone};
inline constexpr FailureRow ReadDimensions{832, 2, 8, 7026, "read_test", SweepNone};
inline constexpr FailureRow ReadLayout{832, 2, 9, 7026, "read_test", SweepNone};
inline constexpr FailureRow ReadSeek{832, 2, 10, 7021, "read_test", SweepRead};
inline constexpr FailureRow DecodeRead{832, 7, 1, 7021, "decode_test", SweepRead};
// A read that comes back empty is the end of the file.
inline constexpr FailureRow DecodeFileEnded{832, 7, 2, 7021, "decode_test", SweepRead};
inline constexpr FailureRow DecodeOverrun{832, 7, 3, 7021, "decode_test", SweepRead};
inline constexpr FailureRow DecodePatternTooLong{832, 7, 4, 7026, "decode_test", SweepNone};

// 833: the writer, its header and palette mapping, and its line encoding.
inline constexpr FailureRow GrowRecord{833, 1, 1, 7015, "write_test", SweepWrite};
inline constexpr FailureRow WriteUnknownDataType{833, 1, 2, 7026, "write_test", SweepNone};
inline constexpr FailureRow HostLineTooShort{833, 1, 3, 7019, "write_test", SweepNone};
inline constexpr FailureRow WriteRecordLock{833, 1, 4, 7015, "write_test", SweepWrite};
inline constexpr FailureRow GrownRecordLock{833, 1, 5, 7015, "write_test", SweepWrite};
inline constexpr FailureRow WriteHeader{833, 2, 1, 7022, "write_test", SweepWrite};
inline constexpr FailureRow WorkPlaneBuffer{833, 4, 1, 7015, "write_test", SweepWrite};
inline constexpr FailureRow WorkPendingLine{833, 4, 2, 7015, "write_test", SweepWrite};
inline constexpr FailureRow WorkOutputBuffer{833, 4, 3, 7015, "write_test", SweepWrite};
inline constexpr FailureRow ReplicationWrite{833, 4, 4, 7022, "write_test", SweepWrite};
inline constexpr FailureRow IndexLineWrite{833, 4, 5, 7022, "write_test", SweepWrite};
inline constexpr FailureRow ComponentWrite{833, 4, 6, 7022, "write_test", SweepWrite};
inline constexpr FailureRow MonoLineWrite{833, 4, 7, 7022, "write_test", SweepWrite};
inline constexpr FailureRow PlaneLineWrite{833, 4, 8, 7022, "write_test", SweepWrite};
inline constexpr FailureRow UnknownWritePath{833, 4, 9, 7026, "write_test", SweepNone};
inline constexpr FailureRow HeaderWordWrite{833, 7, 1, 7020, "write_test", SweepWrite};
inline constexpr FailureRow PaletteBlock{833, 8, 1, 7015, "write_test", SweepWrite};

inline constexpr const FailureRow* All[] = {
    &ReportLoadString,
    &DlgEntryAllocMemory,
    &DlgEntryAllocFull,
    &DlgEntryFreeMissing,
    &DlgEntryFindMissing,
    &FormatInfoCreateDialog,
    &FormatInfoAlloc,
    &ProbeShortHeader,
    &ProbeColourModel,
    &ProbeHeaderValues,
    &ProbeAlloc,
    &ProbePlanes,
    &ProbePalette,
    &ImgInfoCreateDialog,
    &HeaderWordShort,
    &ReadBufferAlloc,
    &PlaneBufferAlloc,
    &LineBufferAlloc,
    &FirstRead,
    &ReplicationPastEnd,
    &ReadRecordLock,
    &ReadUnknownDataType,
    &ReadDimensions,
    &ReadLayout,
    &ReadSeek,
    &DecodeRead,
    &DecodeFileEnded,
    &DecodeOverrun,
    &DecodePatternTooLong,
    &GrowRecord,
    &WriteUnknownDataType,
    &HostLineTooShort,
    &WriteRecordLock,
    &GrownRecordLock,
    &WriteHeader,
    &WorkPlaneBuffer,
    &WorkPendingLine,
    &WorkOutputBuffer,
    &ReplicationWrite,
    &IndexLineWrite,
    &ComponentWrite,
    &MonoLineWrite,
    &PlaneLineWrite,
    &UnknownWritePath,
    &HeaderWordWrite,
    &PaletteBlock,
};

} // namespace rows
