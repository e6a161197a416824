// The codec reader (gemimg's own reader, and the loader's) of every GEM
// IMG variant: probes the header, settles
// the row layout and padding, then streams rows one at a time (memory: one
// scan line, one output row and a read window, whatever the height).
//
// Records are the shared scan-line grammar (codec/img_records.h). Each
// plane line (or chunky row) is its own run of records: a record that
// produces more than the line still needs is clipped at the line's end,
// and the next line starts with the next record. Vertical replication
// records stand before a scan line's data (several: the last counts; a
// count of 0 stands for no line); one anywhere else is damage.
//
// Rows come out as palette indices (up to 8 planes, and the plug-in's 8-bit
// form as grey levels) or as R, G, B bytes (true and high colour).
#pragma once

#include "imgcodec/variant_probe.h"
#include "imgcodec/variant_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace imgcodec {

enum class StopReason : uint8_t {
  None,       // still reading, or complete
  FileEnded,  // the data ends before the image is complete
  Damaged,    // a record that no sound file holds
  ReadFailed, // the source failed
};

struct ReadProgress {
  uint32_t rows = 0;     // rows handed over so far
  bool complete = false; // every row handed over
  StopReason stop = StopReason::None;
  uint64_t stopOffset = 0;     // stopped: the file offset where it happened
  std::string reason;          // stopped: why, in words
  uint64_t dataEnd = 0;        // complete: the offset just after the image's records
  uint64_t trailingBytes = 0;  // complete: bytes after dataEnd
  bool trailingKnown = false;  // false when the source failed while counting them
  uint32_t clippedRecords = 0; // records cut at the end of their plane line
};

// The reading position of the record stream and its scan-line decoder; one
// for the walks that settle the layout and one for the read.
class RecordStream;

class VariantReader {
public:
  // Reads and checks the header; when the layout has several candidates
  // and the source rewinds, walks the records once for each (no output) and
  // rewinds again. The source must outlive the reader.
  explicit VariantReader(ByteSource& source);
  // Reads a file whose header phase and layout are done (ReadHeader, then
  // SettleLayout): the source is rewound to its start and the header
  // skipped, or, when it cannot rewind, must stand right after the header.
  VariantReader(ByteSource& source, const Description& settled);
  ~VariantReader();
  VariantReader(const VariantReader&) = delete;
  VariantReader& operator=(const VariantReader&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Refusal() const { return refusal_; } // when !Ok()
  const Description& Desc() const { return description_; }
  // Bytes of one row: the width (indexed) or 3 x the width.
  uint32_t RowBytes() const;

  // The next row into row (RowBytes() bytes). False when no row comes: the
  // image is complete or the read stopped (Progress() says which).
  bool ReadRow(uint8_t* row);
  const ReadProgress& Progress() const { return progress_; }

private:
  void Open(ByteSource& source, bool atStart);
  bool NextScanLine();
  void ConvertScanLine(uint8_t* out); // RowBytes() bytes
  void Stop(StopReason reason, uint64_t offset, const std::string& words);
  void FinishImage();

  bool ok_ = false;
  std::string refusal_;
  Description description_;
  std::unique_ptr<RecordStream> stream_;
  Candidate shape_{};             // how the records are read
  std::vector<uint8_t> scanLine_; // the scan line (and what runs on beyond it)
  uint32_t carried_ = 0;          // bytes beyond it, for the next
  std::vector<uint8_t> row_;      // the converted row, kept for its replications
  uint32_t pending_ = 0;          // deliveries of row_ left
  bool unconverted_ = false;      // the scan line is not yet in row_
  ReadProgress progress_;
};

// What a walk of the records (no output) found of one reading.
struct RecordWalk {
  bool walked = false;         // false: the source could not go back to walk
  bool complete = false;       // the records give the whole height
  uint32_t rows = 0;           // rows the records give, up to the height
  uint64_t clippedRecords = 0; // records that run over the end of their line
  uint64_t dataEnd = 0;        // complete: the offset after the image's records;
                               // else where the records stop
  uint64_t trailingBytes = 0;  // complete: bytes after dataEnd
};

// Settles the layout of a described file (ReadHeader's) where its header
// cannot tell (row padding, the two 9-word colour forms, the plug-in's 8-bit
// form or eight planes): walks the records once for each reading and takes
// the one that lines up with the height (d->decision says how it was
// settled). The source is rewound before and after the walks; one that
// cannot rewind keeps the first reading and is not moved. walk, when given,
// gets the chosen reading's walk (walked only when there was a choice).
// False, with the refusal, when the source fails to go back between walks.
bool SettleLayout(ByteSource& source, Description* d, std::string* refusal, RecordWalk* walk);

// Walks the settled reading of a file from the source's start, then
// rewinds it: where its records end and how many run over their line.
RecordWalk WalkRecords(ByteSource& source, const Description& d);

// Probes only: the description (layout settled as the reader settles it) or
// the refusal. Leaves the source wherever the walks left it.
struct ProbeResult {
  bool ok = false;
  Description description;
  std::string refusal;
};
ProbeResult Probe(ByteSource& source);

} // namespace imgcodec
