// Settling the layout of a file, decoding its scan lines with the shared
// record grammar, and turning them into rows.
#include "imgcodec/variant_reader.h"

#include "imgcodec/img_records.h"
#include "imgcodec/text_format.h"

#include "bit_matrix.h"
#include "record_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imgcodec {

namespace {

// The read window beyond the longest record.
constexpr size_t WindowBytes = 64 * 1024;

struct PlainOps {
  void Fill(uint8_t* out, const uint8_t* pattern, uint32_t patternBytes, uint32_t count) {
    if (patternBytes == 1) {
      std::memset(out, pattern[0], count);
      return;
    }
    if (patternBytes == 0) return;
    for (uint32_t i = 0; i < count; ++i, out += patternBytes)
      std::memcpy(out, pattern, patternBytes);
  }
  void Copy(uint8_t* out, const uint8_t* from, uint32_t bytes) { std::memcpy(out, from, bytes); }
};

uint32_t LongestRecord(const Candidate& c) {
  uint32_t longest = imgrec::ReplicationRecordBytes;
  const uint32_t pattern = c.recordPattern + imgrec::RecordHeadBytes;
  const uint32_t bits = imgrec::MaxBitString * c.recordUnit + imgrec::RecordHeadBytes;
  if (pattern > longest) longest = pattern;
  if (bits > longest) longest = bits;
  if (c.lineCopies && imgrec::LongBitStringBytes + imgrec::RecordHeadBytes > longest)
    longest = imgrec::LongBitStringBytes + imgrec::RecordHeadBytes;
  return longest;
}

using imgtext::Format;
unsigned long long Wide(uint64_t value) { return value; } // %llu on every system

} // namespace

// A window over the source: every record the decoder looks at lies whole in
// it unless the data ends first.
class RecordStream {
public:
  RecordStream(ByteSource& source, uint32_t longestRecord, uint64_t offset)
      : source_(source), need_(longestRecord), base_(offset) {
    buffer_.resize(WindowBytes + longestRecord);
  }

  // Bytes at hand, after reading more when a record might not lie whole in
  // them. Fewer than a record's length only at the end of the data.
  size_t Ensure() {
    size_t avail = fill_ - pos_;
    if (avail >= need_ || ended_) return avail;
    std::memmove(buffer_.data(), buffer_.data() + pos_, avail);
    base_ += pos_;
    pos_ = 0;
    fill_ = avail;
    while (fill_ < need_ && !ended_) {
      const size_t got = source_.Read(buffer_.data() + fill_, buffer_.size() - fill_);
      if (got == 0) ended_ = true;
      fill_ += got;
    }
    return fill_ - pos_;
  }
  const uint8_t* Here() const { return buffer_.data() + pos_; }
  void Advance(size_t n) { pos_ += n; }
  bool More() const { return !ended_; }
  bool Failed() const { return source_.Failed(); }
  uint64_t Offset() const { return base_ + pos_; }

  // Consumes n bytes; false when the data ends first.
  bool Discard(uint64_t n) {
    while (n > 0) {
      size_t avail = Ensure();
      if (avail == 0) return false;
      const size_t take = n < avail ? static_cast<size_t>(n) : avail;
      Advance(take);
      n -= take;
    }
    return true;
  }

  // Reads to the end; the bytes that were left. ok is false when the
  // source failed meanwhile.
  uint64_t Drain(bool* ok) {
    uint64_t count = fill_ - pos_;
    base_ += fill_;
    pos_ = fill_ = 0;
    while (!ended_) {
      const size_t got = source_.Read(buffer_.data(), buffer_.size());
      if (got == 0) ended_ = true;
      count += got;
      base_ += got;
    }
    *ok = !source_.Failed();
    return count;
  }

private:
  ByteSource& source_;
  std::vector<uint8_t> buffer_;
  size_t need_;
  size_t pos_ = 0;
  size_t fill_ = 0;
  bool ended_ = false;
  uint64_t base_; // the file offset of buffer_[0]
};

namespace {

enum class LineResult { Ok, FileEnded, Damaged, ReadFailed };

struct LineOutcome {
  LineResult result = LineResult::Ok;
  uint32_t replication = 1;
  uint32_t clipped = 0;
  uint64_t offset = 0; // where a failure happened: the record it cuts, or the end
  uint64_t end = 0;    // FileEnded: where the data ends
};

// What a record can produce at most: a scan line that records run on over
// holds this much beyond its end.
uint32_t LongestOutput(const Candidate& c) {
  uint32_t longest = imgrec::MaxBitString * c.recordUnit;
  const uint32_t pattern = c.recordPattern * 255u * c.recordUnit;
  if (pattern > longest) longest = pattern;
  if (c.lineCopies && imgrec::LongBitStringBytes > longest) longest = imgrec::LongBitStringBytes;
  return longest;
}

size_t ScanLineBytes(const Candidate& c) {
  return static_cast<size_t>(c.lineRecords) * c.lineBytes;
}

using lines::FastInBytes;
using lines::FastOutSlack;

// Whether plane lines take the fast records (record_lines.h) while they
// lie whole in the bytes at hand: not for other pattern lengths, records
// in units, the TIMG forms or lines that run on.
bool FastLines(const Candidate& c) {
  return !c.carryOver && !c.lineCopies && c.recordUnit == 1 &&
         (c.recordPattern == 1 || c.recordPattern == 2);
}

// Decodes one scan line: c.lineRecords lines of c.lineBytes bytes. Each is
// its own run of records clipped at its end; with carryOver the scan line
// is one run, the part of a record beyond its end goes to the next scan
// line (*carried bytes, kept after the scan line in out), and out must hold
// ScanLineBytes + LongestOutput bytes. Where FastLines(c), out holds
// FastOutSlack bytes more. out, which holds the scan line before, may be
// null: the walks that settle the layout only count, and then give scratch
// (c.lineBytes + FastOutSlack bytes) for the fast records, or null.
LineOutcome DecodeScanLine(RecordStream& in, const Candidate& c, uint8_t* out, uint32_t* carried,
                           uint8_t* scratch) {
  LineOutcome o;
  PlainOps ops;
  const bool fast = (out || scratch) && FastLines(c);
  const uint32_t scan = static_cast<uint32_t>(ScanLineBytes(c));
  const uint32_t lines = c.carryOver ? 1 : c.lineRecords;
  const uint32_t lineBytes = c.carryOver ? scan : c.lineBytes;
  const uint32_t beyond = c.carryOver ? LongestOutput(c) : 0;
  uint32_t fill = 0;
  if (c.carryOver) {
    fill = *carried;
    if (out && fill) std::memmove(out, out + scan, fill);
    *carried = 0;
  }
  for (uint32_t k = 0; k < lines; ++k) {
    uint8_t* line = out ? out + static_cast<size_t>(k) * lineBytes : nullptr;
    if (k) fill = 0;
    while (fill < lineBytes) {
      const size_t avail = in.Ensure();
      if (fast && avail >= FastInBytes) {
        const uint8_t* start = in.Here();
        const uint8_t* at = start;
        const uint8_t* atEnd = start + (avail - FastInBytes) + 1;
        uint8_t* into = line ? line : scratch;
        fill = c.recordPattern == 1 ? lines::FastRecords<1>(&at, atEnd, into, fill, lineBytes)
                                    : lines::FastRecords<2>(&at, atEnd, into, fill, lineBytes);
        if (fill > lineBytes) {
          ++o.clipped;
          fill = lineBytes;
        }
        if (at != start) {
          in.Advance(static_cast<size_t>(at - start));
          continue;
        }
      }
      o.offset = in.Offset();
      if (avail == 0) {
        o.result = in.Failed() ? LineResult::ReadFailed : LineResult::FileEnded;
        o.end = o.offset;
        return o;
      }
      const uint32_t at = avail > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(avail);
      const uint32_t room = lineBytes + beyond - fill;
      if (c.lineCopies) {
        uint32_t copy = imgrec::LineCopyBytes(in.Here(), at);
        if (copy) {
          if (copy > room) {
            ++o.clipped;
            copy = room;
          }
          // Bytes within the scan line are still those of the one before;
          // beyond it they belong to the next, whose line before is this.
          if (line) {
            for (uint32_t p = fill; p < fill + copy; ++p)
              if (p >= lineBytes) line[p] = line[p - lineBytes];
          }
          fill += copy;
          in.Advance(imgrec::LineCopyRecordBytes);
          continue;
        }
      }
      imgrec::Record r;
      if (c.lineCopies) r = imgrec::ClassifyLongBitString(in.Here(), at);
      if (r.bytes == 0)
        r = imgrec::ClassifyRecordInUnits(in.Here(), at, c.recordPattern, in.More(), c.recordUnit);
      if (r.kind == imgrec::RecordKind::Short) {
        o.result = in.Failed() ? LineResult::ReadFailed : LineResult::FileEnded;
        o.end = o.offset + avail;
        return o;
      }
      if (r.kind == imgrec::RecordKind::Replication) {
        if (k != 0 || fill != 0) {
          o.result = LineResult::Damaged;
          return o;
        }
        o.replication = r.count;
        in.Advance(r.bytes);
        continue;
      }
      if (r.produced > room) ++o.clipped;
      fill += line ? imgrec::EmitRecordInUnits(r, c.recordUnit, line + fill, room, ops)
                   : (r.produced < room ? r.produced : room);
      in.Advance(r.bytes);
    }
  }
  if (c.carryOver) *carried = fill - lineBytes;
  return o;
}

struct WalkScore {
  bool complete = false;
  uint64_t scanLines = 0;
  uint64_t clipped = 0;
  uint64_t trailing = 0;
  uint64_t rows = 0;
  uint64_t dataEnd = 0;    // complete: the offset after the last row's records
  uint64_t stopOffset = 0; // incomplete: where the walk stopped
};

WalkScore Walk(RecordStream& in, const Candidate& c, uint32_t height) {
  WalkScore s;
  uint32_t carried = 0;
  // Where the fast records put what the walk does not keep.
  std::vector<uint8_t> scratch;
  if (FastLines(c)) scratch.resize(static_cast<size_t>(c.lineBytes) + FastOutSlack);
  while (s.rows < height) {
    const LineOutcome o =
        DecodeScanLine(in, c, nullptr, &carried, scratch.empty() ? nullptr : scratch.data());
    if (o.result != LineResult::Ok) {
      s.stopOffset = o.offset;
      return s;
    }
    ++s.scanLines;
    s.clipped += o.clipped;
    s.rows += o.replication;
  }
  s.complete = true;
  s.dataEnd = in.Offset();
  bool ok = false;
  s.trailing = in.Drain(&ok);
  return s;
}

// The rule that settles a file's layout: the candidate whose records line
// up with the height. In order: it reads the whole height before the data
// ends; fewer records cut at a line's end, per scan line; then (both
// complete) fewer bytes left after the image, (both incomplete) more rows
// read; then the earlier candidate (8-pixel padding, the plug-in's own
// forms).
bool Better(const WalkScore& a, const WalkScore& b) {
  if (a.complete != b.complete) return a.complete;
  // Rates compared across (counts up to the file's size: no product of two
  // in 64 bits).
  const long double rateA = static_cast<long double>(a.clipped) / (a.scanLines ? a.scanLines : 1);
  const long double rateB = static_cast<long double>(b.clipped) / (b.scanLines ? b.scanLines : 1);
  if (rateA != rateB) return rateA < rateB;
  if (a.complete) return a.trailing < b.trailing;
  return a.rows > b.rows;
}

RecordWalk ToWalk(const WalkScore& s, uint32_t height) {
  RecordWalk w;
  w.walked = true;
  w.complete = s.complete;
  w.rows = s.rows < height ? static_cast<uint32_t>(s.rows) : height;
  w.clippedRecords = s.clipped;
  w.dataEnd = s.complete ? s.dataEnd : s.stopOffset;
  w.trailingBytes = s.trailing;
  return w;
}

// Walks reading c of a described file from the source's start.
WalkScore WalkFromStart(ByteSource& source, const Description& d, const Candidate& c,
                        uint32_t longest) {
  RecordStream stream(source, longest, 0);
  WalkScore score;
  if (stream.Discard(d.dataOffset)) score = Walk(stream, c, d.height);
  return score;
}

// Bit-replicates a value of `bits` bits (1-8) to 8 bits.
uint8_t Widen(uint32_t value, uint32_t bits) {
  uint32_t out = 0;
  for (int pos = 8 - static_cast<int>(bits);; pos -= static_cast<int>(bits)) {
    out |= pos >= 0 ? value << pos : value >> -pos;
    if (pos <= 0) break;
  }
  return static_cast<uint8_t>(out);
}

// Byte j of Spread[b] holds bit 7 - j of b: eight pixels of one plane byte.
struct SpreadTable {
  uint64_t bits[256];
  SpreadTable() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint64_t v = 0;
      for (uint32_t j = 0; j < 8; ++j) v |= static_cast<uint64_t>((b >> (7 - j)) & 1) << (8 * j);
      bits[b] = v;
    }
  }
};
const SpreadTable Spread;

// Eight plane bytes (byte k of x from plane k) to eight pixels (byte j the
// value of pixel j, the byte's most significant bit first): the 8 x 8 bit
// matrix transposed, then the bytes reversed.
inline uint64_t PlanesToPixels8(uint64_t x) { return __builtin_bswap64(TransposeBits8x8(x)); }

#if defined(__SSE2__)
// Bits of x and y swapped: the bits of each byte of x that mask << shift
// selects against those of the same byte of y that mask selects.
inline void SwapBits(__m128i& x, __m128i& y, int shift, __m128i mask) {
  const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(x, shift), y), mask);
  y = _mm_xor_si128(y, t);
  x = _mm_xor_si128(x, _mm_slli_epi16(t, shift));
}

// 128 pixels of eight planes (16 bytes of each, plane k at in + k x stride)
// to 128 indices at out. The bits are transposed across the eight vectors,
// byte for byte, so that vector 7 - j holds pixel j of every byte's eight;
// the bytes are then interleaved into pixel order.
inline void EightPlanes128(const uint8_t* in, uint32_t stride, uint8_t* out) {
  __m128i p[8];
  for (uint32_t k = 0; k < 8; ++k)
    p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * stride));
  // After this, bit k of byte b of p[i] is bit i of byte b of plane k.
  const __m128i m4 = _mm_set1_epi8(0x0F), m2 = _mm_set1_epi8(0x33), m1 = _mm_set1_epi8(0x55);
  SwapBits(p[0], p[4], 4, m4), SwapBits(p[1], p[5], 4, m4);
  SwapBits(p[2], p[6], 4, m4), SwapBits(p[3], p[7], 4, m4);
  SwapBits(p[0], p[2], 2, m2), SwapBits(p[1], p[3], 2, m2);
  SwapBits(p[4], p[6], 2, m2), SwapBits(p[5], p[7], 2, m2);
  SwapBits(p[0], p[1], 1, m1), SwapBits(p[2], p[3], 1, m1);
  SwapBits(p[4], p[5], 1, m1), SwapBits(p[6], p[7], 1, m1);
  // Pixel j of plane byte b is byte b of p[7 - j].
  const __m128i a0 = _mm_unpacklo_epi8(p[7], p[6]), a1 = _mm_unpackhi_epi8(p[7], p[6]);
  const __m128i a2 = _mm_unpacklo_epi8(p[5], p[4]), a3 = _mm_unpackhi_epi8(p[5], p[4]);
  const __m128i a4 = _mm_unpacklo_epi8(p[3], p[2]), a5 = _mm_unpackhi_epi8(p[3], p[2]);
  const __m128i a6 = _mm_unpacklo_epi8(p[1], p[0]), a7 = _mm_unpackhi_epi8(p[1], p[0]);
  const __m128i b[4] = {_mm_unpacklo_epi16(a0, a2), _mm_unpackhi_epi16(a0, a2),
                        _mm_unpacklo_epi16(a1, a3), _mm_unpackhi_epi16(a1, a3)};
  const __m128i c[4] = {_mm_unpacklo_epi16(a4, a6), _mm_unpackhi_epi16(a4, a6),
                        _mm_unpacklo_epi16(a5, a7), _mm_unpackhi_epi16(a5, a7)};
  for (uint32_t i = 0; i < 4; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), _mm_unpacklo_epi32(b[i], c[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), _mm_unpackhi_epi32(b[i], c[i]));
  }
}
#endif

} // namespace

bool SettleLayout(ByteSource& source, Description* d, std::string* refusal, RecordWalk* walk) {
  const std::vector<Candidate> candidates = Candidates(*d);
  if (candidates.size() == 1) {
    d->decision = Decision::Only;
    return true;
  }
  // Several readings: walk each, then rewind for the read. A source that
  // cannot rewind keeps the first (it stands after the header still).
  d->decision = Decision::Assumed;
  if (!source.Rewind()) return true;
  uint32_t longest = 0;
  for (const Candidate& c : candidates) longest = std::max(longest, LongestRecord(c));
  WalkScore best;
  size_t bestIndex = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0 && !source.Rewind()) {
      *refusal = "the file could not be read a second time";
      return false;
    }
    const WalkScore score = WalkFromStart(source, *d, candidates[i], longest);
    if (i == 0 || Better(score, best)) {
      best = score;
      bestIndex = i;
    }
  }
  if (!source.Rewind()) {
    *refusal = "the file could not be read a second time";
    return false;
  }
  ApplyCandidate(candidates[bestIndex], d);
  d->decision = Decision::Walked;
  if (walk) *walk = ToWalk(best, d->height);
  return true;
}

RecordWalk WalkRecords(ByteSource& source, const Description& d) {
  RecordWalk walk;
  if (!source.Rewind()) return walk;
  const Candidate c = ReadingOf(d);
  walk = ToWalk(WalkFromStart(source, d, c, LongestRecord(c)), d.height);
  if (!source.Rewind()) walk.walked = false;
  return walk;
}

VariantReader::VariantReader(ByteSource& source) {
  HeaderResult h = ReadHeader(source);
  description_ = h.description;
  if (!h.ok) {
    refusal_ = h.refusal;
    return;
  }
  if (!SettleLayout(source, &description_, &refusal_, nullptr)) return;
  Open(source, description_.decision == Decision::Walked);
}

VariantReader::VariantReader(ByteSource& source, const Description& settled) {
  description_ = settled;
  Open(source, source.Rewind());
}

void VariantReader::Open(ByteSource& source, bool atStart) {
  shape_ = ReadingOf(description_);
  const uint32_t longest = LongestRecord(shape_);
  if (atStart) {
    stream_.reset(new RecordStream(source, longest, 0));
    if (!stream_->Discard(description_.dataOffset)) {
      refusal_ = source.Failed()
                     ? "the file could not be read"
                     : Format("not an IMG file: the file ends inside its %u-word header",
                              unsigned{description_.headerWords});
      return;
    }
  } else {
    stream_.reset(new RecordStream(source, longest, description_.dataOffset));
  }
  size_t scanLine = 0;
  if (!CheckedSize(shape_.lineRecords, shape_.lineBytes, &scanLine)) {
    refusal_ = "the image is too large for this machine";
    return;
  }
  ok_ = true;
  scanLine_.assign(scanLine + (shape_.carryOver ? LongestOutput(shape_) : 0) +
                       (FastLines(shape_) ? FastOutSlack : 0),
                   0);
  row_.assign(RowBytes(), 0);
  if (description_.height == 0) FinishImage();
}

VariantReader::~VariantReader() = default;

uint32_t VariantReader::RowBytes() const {
  return description_.indexed ? description_.width : 3 * description_.width;
}

void VariantReader::Stop(StopReason reason, uint64_t offset, const std::string& words) {
  progress_.stop = reason;
  progress_.stopOffset = offset;
  progress_.reason = words;
}

void VariantReader::FinishImage() {
  progress_.complete = true;
  progress_.dataEnd = stream_->Offset();
  bool ok = false;
  progress_.trailingBytes = stream_->Drain(&ok);
  progress_.trailingKnown = ok;
}

bool VariantReader::NextScanLine() {
  const LineOutcome o = DecodeScanLine(*stream_, shape_, scanLine_.data(), &carried_, nullptr);
  progress_.clippedRecords += o.clipped;
  switch (o.result) {
  case LineResult::Ok: break;
  case LineResult::FileEnded:
    // Where the data ends, and the record it cuts, if any.
    Stop(
        StopReason::FileEnded, o.offset,
        o.end > o.offset
            ? Format(
                  "the file ends before the image is complete (after %llu bytes, inside the record "
                  "that starts at byte %llu)",
                  Wide(o.end), Wide(o.offset))
            : Format("the file ends before the image is complete (after %llu bytes, where a record "
                     "should start)",
                     Wide(o.end)));
    return false;
  case LineResult::ReadFailed:
    Stop(StopReason::ReadFailed, o.offset,
         Format("the file could not be read (at byte %llu)", Wide(o.offset)));
    return false;
  case LineResult::Damaged:
    Stop(StopReason::Damaged, o.offset,
         Format("damaged data at byte %llu: a vertical replication record inside a scan line",
                Wide(o.offset)));
    return false;
  }
  const uint32_t left = description_.height - progress_.rows;
  pending_ = o.replication < left ? o.replication : left;
  unconverted_ = pending_ > 0; // converted when the first of its rows is asked for
  return true;
}

void VariantReader::ConvertScanLine(uint8_t* out) {
  const Description& d = description_;
  const uint8_t* in = scanLine_.data();
  const uint32_t w = d.width;
  const uint32_t b = d.lineBytes;
  switch (d.layout) {
  case Layout::Planar: {
    const uint32_t groups = (w + 7) / 8;
    uint32_t m = 0;
    if (d.planes == 8) {
      // The common 256-colour case: 128 or eight pixels at once.
#if defined(__SSE2__)
      for (; m + 16 <= w / 8; m += 16) EightPlanes128(in + m, b, out + 8 * m);
      // The last whole bytes once more, overlapping the ones before.
      if (m < w / 8 && w / 8 >= 16) {
        m = w / 8;
        EightPlanes128(in + m - 16, b, out + 8 * (m - 16));
      }
#endif
      for (; m < w / 8; ++m) {
        uint64_t x = 0;
        for (uint32_t k = 0; k < 8; ++k) x |= static_cast<uint64_t>(in[k * b + m]) << (8 * k);
        const uint64_t pixels = PlanesToPixels8(x);
        std::memcpy(out + 8 * m, &pixels, 8); // little-endian, as every build is
      }
    }
    for (; m < groups; ++m) {
      uint64_t pixels = 0;
      for (uint32_t k = 0; k < d.planes; ++k) pixels |= Spread.bits[in[k * b + m]] << k;
      const uint32_t n = w - 8 * m < 8 ? w - 8 * m : 8;
      for (uint32_t j = 0; j < n; ++j) out[8 * m + j] = static_cast<uint8_t>(pixels >> (8 * j));
    }
    break;
  }
  case Layout::PlanarDirect: {
    // Red in the lowest bits (plane 0 first), then green, then blue.
    const uint32_t rg = d.redBits + d.greenBits;
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v = 0;
      const uint32_t byte = x / 8, bit = 7 - x % 8;
      for (uint32_t k = 0; k < d.planes; ++k) v |= ((in[k * b + byte] >> bit) & 1u) << k;
      out[3 * x] = Widen(v & ((1u << d.redBits) - 1), d.redBits);
      out[3 * x + 1] = Widen(v >> d.redBits & ((1u << d.greenBits) - 1), d.greenBits);
      out[3 * x + 2] = Widen(v >> rg & ((1u << d.blueBits) - 1), d.blueBits);
    }
    break;
  }
  case Layout::Chunky565:
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = static_cast<uint32_t>(in[2 * x]) << 8 | in[2 * x + 1];
      out[3 * x] = Widen(v >> 11, 5);
      out[3 * x + 1] = Widen(v >> 5 & 63, 6);
      out[3 * x + 2] = Widen(v & 31, 5);
    }
    break;
  case Layout::Chunky24: std::memcpy(out, in, 3 * static_cast<size_t>(w)); break;
  case Layout::Chunky32:
    for (uint32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, in + 4 * x + 1, 3);
    break;
  case Layout::PluginGrey8: std::memcpy(out, in, w); break;
  case Layout::PluginRgb:
    for (uint32_t x = 0; x < w; ++x) {
      out[3 * x] = in[x];
      out[3 * x + 1] = in[b + x];
      out[3 * x + 2] = in[2 * b + x];
    }
    break;
  case Layout::Bgr24InUnits:
    for (uint32_t x = 0; x < w; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
    break;
  }
}

bool VariantReader::ReadRow(uint8_t* row) {
  if (!ok_ || progress_.complete || progress_.stop != StopReason::None) return false;
  while (pending_ == 0) {
    if (!NextScanLine()) return false;
  }
  if (!row_.empty()) { // a width of 0: no bytes
    if (unconverted_ && pending_ == 1) {
      ConvertScanLine(row); // a row handed over once goes straight to the caller
    } else {
      if (unconverted_) ConvertScanLine(row_.data()); // kept for its replications
      std::memcpy(row, row_.data(), row_.size());
    }
  }
  unconverted_ = false;
  --pending_;
  ++progress_.rows;
  if (progress_.rows == description_.height) FinishImage();
  return true;
}

ProbeResult Probe(ByteSource& source) {
  ProbeResult p;
  HeaderResult h = ReadHeader(source);
  p.description = h.description;
  p.refusal = h.refusal;
  p.ok = h.ok && SettleLayout(source, &p.description, &p.refusal, nullptr);
  return p;
}

} // namespace imgcodec
