// The variant reader's record decoding on long generated 8-plane files
// against a plain model of the record grammar: records of every kind and
// length, many cut at their plane line's end (or ending exactly on it),
// replication records before scan lines, pattern lengths 0 to 3, widths
// from one byte a plane line up, read whole from memory and in reads of
// odd sizes (so that records meet the end of the bytes at hand at many
// offsets), and the same files cut short, damaged by a replication record
// inside a scan line, and with bytes after the image. The rows, the
// records counted as cut, where a read stopped and where the image ends
// must be the model's; so must a walk of the records without output.
// The fast records' vector and word pieces give the same lines.
#include "record_lines.h"
#include "variant_support.h"

#include <random>

namespace {

using namespace vtest;
using imgcodec::StopReason;

// What a read of the model gives.
struct Model {
  Bytes rows;
  uint32_t rowCount = 0;
  bool complete = false;
  StopReason stop = StopReason::None;
  uint64_t stopOffset = 0;
  uint32_t clipped = 0;
  uint64_t dataEnd = 0;
  uint64_t trailing = 0;
};

// The grammar a byte at a time: at the start of a scan line any number of
// replication records (the last counts); then each plane line takes
// records until it holds lineBytes bytes, the last one cut there. Rows of
// 8 planes turn into indices bit by bit.
Model Decode8(const Bytes& file, size_t start, uint32_t width, uint32_t height, uint32_t lineBytes,
              uint32_t patternLength) {
  Model m;
  size_t at = start;
  const size_t end = file.size();
  Bytes planes(8 * static_cast<size_t>(lineBytes));
  auto stop = [&](StopReason why, size_t where) {
    m.stop = why;
    m.stopOffset = where;
    return m;
  };
  while (m.rowCount < height) {
    uint32_t replication = 1;
    for (uint32_t k = 0; k < 8; ++k) {
      uint32_t fill = 0;
      while (fill < lineBytes) {
        const size_t left = end - at;
        if (left == 0) return stop(StopReason::FileEnded, at);
        const uint8_t b0 = file[at];
        uint32_t length = 1, produced = 0;
        Bytes out;
        if (b0 != 0x00 && b0 != 0x80) {
          produced = b0 & 0x7F;
          out.assign(produced, (b0 & 0x80) ? 0xFF : 0x00);
        } else {
          if (left < 2) return stop(StopReason::FileEnded, at);
          const uint8_t n = file[at + 1];
          if (b0 == 0x80) {
            length = 2u + n;
            if (left < length) return stop(StopReason::FileEnded, at);
            out.assign(file.begin() + static_cast<long>(at + 2),
                       file.begin() + static_cast<long>(at + length));
          } else if (n == 0 && left >= 3 && file[at + 2] == 0xFF) {
            if (left < 4) return stop(StopReason::FileEnded, at);
            if (k != 0 || fill != 0) return stop(StopReason::Damaged, at);
            replication = file[at + 3];
            at += 4;
            continue;
          } else {
            length = 2 + patternLength;
            if (left < length) return stop(StopReason::FileEnded, at);
            for (uint32_t i = 0; i < n; ++i)
              out.insert(out.end(), file.begin() + static_cast<long>(at + 2),
                         file.begin() + static_cast<long>(at + length));
          }
          produced = static_cast<uint32_t>(out.size());
        }
        if (produced > lineBytes - fill) {
          ++m.clipped;
          produced = lineBytes - fill;
        }
        std::copy(out.begin(), out.begin() + produced, planes.begin() + k * lineBytes + fill);
        fill += produced;
        at += length;
      }
    }
    Bytes row(width);
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t k = 0; k < 8; ++k)
        row[x] |= static_cast<uint8_t>(((planes[k * lineBytes + x / 8] >> (7 - x % 8)) & 1) << k);
    }
    for (uint32_t r = 0; r < replication && m.rowCount < height; ++r, ++m.rowCount)
      m.rows.insert(m.rows.end(), row.begin(), row.end());
  }
  m.complete = true;
  m.dataEnd = at;
  m.trailing = end - at;
  return m;
}

// Records for the lines of an 8-plane image: solid runs, bit strings and
// pattern runs, short ones most often, with counts that often stop right
// at the line's end or run over it; now and then replication records
// before a scan line. *inside gets where some plane lines inside a scan
// line start.
Bytes Records(std::mt19937& rng, uint32_t lineBytes, uint32_t height, uint32_t patternLength,
              std::vector<size_t>* inside) {
  Bytes data;
  auto pick = [&](uint32_t below) { return static_cast<uint32_t>(rng() % below); };
  for (uint32_t rows = 0; rows < height;) {
    uint32_t replication = 1;
    if (pick(8) == 0) {
      for (uint32_t i = pick(3); i <= 1; ++i) {
        replication = pick(4);
        data.insert(data.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(replication)});
      }
    }
    rows += replication;
    for (uint32_t k = 0; k < 8; ++k) {
      if (k == 3) inside->push_back(data.size());
      for (uint32_t fill = 0; fill < lineBytes;) {
        const uint32_t room = lineBytes - fill;
        const uint32_t shape = pick(4);
        uint32_t count = shape == 0 ? room : shape == 1 ? pick(256) : pick(24);
        switch (pick(3)) {
        case 0:
          count &= 0x7F;
          data.push_back(static_cast<uint8_t>(count | (pick(2) ? 0x80 : 0x00)));
          if (count == 0) data.back() = 0x81; // not a marker byte
          fill += count ? count : 1;
          break;
        case 1:
          count &= 0xFF;
          data.insert(data.end(), {0x80, static_cast<uint8_t>(count)});
          for (uint32_t i = 0; i < count; ++i) data.push_back(static_cast<uint8_t>(rng()));
          fill += count;
          break;
        default:
          // A count of 0 must not make 00 00 FF.
          count = patternLength ? std::min(255u, (count + patternLength - 1) / patternLength) : 1;
          if (count == 0) count = 1;
          data.insert(data.end(), {0x00, static_cast<uint8_t>(count)});
          for (uint32_t i = 0; i < patternLength; ++i) data.push_back(static_cast<uint8_t>(rng()));
          fill += count * patternLength;
          break;
        }
      }
    }
  }
  return data;
}

// A source that rewinds and hands over its bytes in reads of 1 to 3,000
// bytes, the same sizes on every pass.
class ChunkSource : public imgcodec::ByteSource {
public:
  explicit ChunkSource(const Bytes& bytes) : bytes_(bytes) {}
  size_t Read(uint8_t* buffer, size_t n) override {
    const size_t take = std::min({n, bytes_.size() - at_, size_t{1} + rng_() % 3000});
    std::copy(bytes_.begin() + static_cast<long>(at_),
              bytes_.begin() + static_cast<long>(at_ + take), buffer);
    at_ += take;
    return take;
  }
  bool Rewind() override {
    at_ = 0;
    rng_.seed(5);
    return true;
  }

private:
  const Bytes& bytes_;
  size_t at_ = 0;
  std::mt19937 rng_{5};
};

void ExpectModel(const Bytes& file, size_t start, const Decoded& got, uint32_t patternLength,
                 const std::string& what) {
  ASSERT_TRUE(got.ok) << what << ": " << got.refusal;
  const imgcodec::Description& d = got.d;
  const Model m = Decode8(file, start, d.width, d.height, d.lineBytes, patternLength);
  const imgcodec::ReadProgress& p = got.progress;
  EXPECT_EQ(p.rows, m.rowCount) << what;
  EXPECT_EQ(p.complete, m.complete) << what;
  EXPECT_EQ(p.stop, m.stop) << what;
  EXPECT_EQ(p.clippedRecords, m.clipped) << what;
  if (m.complete) {
    EXPECT_EQ(p.dataEnd, m.dataEnd) << what;
    EXPECT_EQ(p.trailingBytes, m.trailing) << what;
  } else {
    EXPECT_EQ(p.stopOffset, m.stopOffset) << what;
  }
  ASSERT_EQ(got.rows.size(), m.rows.size()) << what;
  size_t first = 0;
  while (first < m.rows.size() && got.rows[first] == m.rows[first]) ++first;
  EXPECT_EQ(first, m.rows.size()) << what << ": the rows differ first at byte " << first;

  // The walk that settles a layout counts the same records.
  imgcodec::MemorySource source(file.data(), file.size());
  const imgcodec::RecordWalk walk = imgcodec::WalkRecords(source, d);
  ASSERT_TRUE(walk.walked) << what;
  EXPECT_EQ(walk.complete, m.complete) << what;
  EXPECT_EQ(walk.rows, m.rowCount) << what;
  if (m.complete) {
    EXPECT_EQ(walk.clippedRecords, m.clipped) << what;
    EXPECT_EQ(walk.dataEnd, m.dataEnd) << what;
    EXPECT_EQ(walk.trailingBytes, m.trailing) << what;
  }
}

void ReadEveryWay(const Bytes& file, size_t start, uint32_t patternLength,
                  const std::string& what) {
  ExpectModel(file, start, Decode(file, true), patternLength, what);
  ExpectModel(file, start, Decode(file, false), patternLength, what + " (read once)");
  ChunkSource chunks(file);
  ExpectModel(file, start, DecodeFrom(chunks), patternLength, what + " (odd reads)");
}

TEST(VariantRecords, LongStreamsDecodeAsTheGrammarSays) {
  std::mt19937 rng(22);
  // Plane lines of 1, 2, 3, 16, 17, 125 and 251 bytes (the odd ones also
  // with 16-pixel padding, for the walk to settle).
  for (uint16_t width : {1, 9, 17, 127, 129, 1000, 2001}) {
    for (uint16_t pattern : {0, 1, 2, 3}) {
      const uint32_t lineBytes = (width + 7u) / 8u;
      // 100 to 700 KB of records: several read windows.
      const uint16_t height = static_cast<uint16_t>(std::min(4000u, 40000u / lineBytes + 40u));
      const Bytes header = Ximg(8, pattern, width, height);
      std::vector<size_t> inside;
      const Bytes data = Records(rng, lineBytes, height, pattern, &inside);
      const Bytes file = Concat({header, data});
      const std::string what =
          "width " + std::to_string(width) + ", pattern length " + std::to_string(pattern);
      ReadEveryWay(file, header.size(), pattern, what);
      ReadEveryWay(Concat({file, Bytes{0x05, 0x80, 0x03, 1}}), header.size(), pattern,
                   what + ", bytes after the image");
      // Cut short at a few places, and damaged late.
      for (uint32_t i = 0; i < 3; ++i) {
        const size_t cut = header.size() + data.size() / 2 + rng() % (data.size() / 2);
        ReadEveryWay(Bytes(file.begin(), file.begin() + static_cast<long>(cut)), header.size(),
                     pattern, what + ", cut at " + std::to_string(cut));
      }
      Bytes damaged = file;
      const size_t at = header.size() + inside[inside.size() - 1 - rng() % 4];
      damaged.insert(damaged.begin() + static_cast<long>(at), {0x00, 0x00, 0xFF, 0x02});
      ReadEveryWay(damaged, header.size(), pattern,
                   what + ", replication inserted at " + std::to_string(at));
    }
  }
}

// Plane lines of 1 to 17 bytes, around multiples of 8 and 16, and long,
// taken by the fast records with 16-byte vectors and with 8-byte words:
// the same lines, stops and positions, and the bytes the record grammar's
// own EmitRecord gives, cut at the line's end.
TEST(VariantRecords, VectorAndWordPiecesGiveTheSameLines) {
#if !defined(__SSE2__)
  GTEST_SKIP() << "this build has no SSE2: the reader uses the word pieces alone";
#else
  using namespace imgcodec::lines;
  std::mt19937 rng(33);
  std::vector<uint32_t> widths;
  for (uint32_t b = 1; b <= 17; ++b) widths.push_back(b);
  for (uint32_t b : {23, 25, 31, 33, 63, 65, 127, 129, 255, 257, 1000}) widths.push_back(b);
  for (uint32_t pattern : {1u, 2u}) {
    for (uint32_t lineBytes : widths) {
      SCOPED_TRACE("line " + std::to_string(lineBytes) + " bytes, pattern length " +
                   std::to_string(pattern));
      std::vector<size_t> inside;
      Bytes data = Records(rng, lineBytes, 2 + 4000 / lineBytes, pattern, &inside);
      const size_t records = data.size();
      data.resize(records + FastInBytes, 0x55); // at hand, not records
      const uint8_t* atEnd = data.data() + records;
      Bytes vector(lineBytes + FastOutSlack), words(vector.size()), model(lineBytes);
      const uint8_t* at = data.data();
      uint32_t lineCount = 0;
      while (at < atEnd) {
        uint32_t fill = 0, modelFill = 0;
        while (fill < lineBytes && at < atEnd) {
          const uint8_t *before = at, *atVector = at, *atWords = at;
          const uint32_t fillVector =
              pattern == 1
                  ? FastRecords<1, VectorPieces>(&atVector, atEnd, vector.data(), fill, lineBytes)
                  : FastRecords<2, VectorPieces>(&atVector, atEnd, vector.data(), fill, lineBytes);
          const uint32_t fillWords =
              pattern == 1
                  ? FastRecords<1, WordPieces>(&atWords, atEnd, words.data(), fill, lineBytes)
                  : FastRecords<2, WordPieces>(&atWords, atEnd, words.data(), fill, lineBytes);
          ASSERT_EQ(fillVector, fillWords);
          ASSERT_EQ(atVector, atWords);
          // The same records by the grammar's routines.
          struct Plain {
            void Fill(uint8_t* out, const uint8_t* p, uint32_t bytes, uint32_t count) {
              for (uint32_t i = 0; i < count * bytes; ++i) out[i] = p[i % bytes];
            }
            void Copy(uint8_t* out, const uint8_t* from, uint32_t bytes) {
              std::memcpy(out, from, bytes);
            }
          } plain;
          while (at < atVector) {
            const imgrec::Record r = imgrec::ClassifyRecord(
                at, static_cast<uint32_t>(data.size() - (at - data.data())), pattern, true);
            ASSERT_NE(r.kind, imgrec::RecordKind::Replication);
            modelFill +=
                imgrec::EmitRecord(r, model.data() + modelFill, lineBytes - modelFill, plain);
            at += r.bytes;
          }
          ASSERT_EQ(at, atVector);
          ASSERT_EQ(std::min(fillVector, lineBytes), modelFill);
          if (atVector == before) { // stopped at a replication record
            ASSERT_TRUE(at[0] == 0x00 && at[1] == 0x00 && at[2] == 0xFF);
            at += imgrec::ReplicationRecordBytes;
          }
          fill = std::min(fillVector, lineBytes);
        }
        ASSERT_TRUE(std::equal(model.begin(), model.begin() + fill, vector.begin()))
            << "line " << lineCount;
        ASSERT_TRUE(std::equal(model.begin(), model.begin() + fill, words.begin()))
            << "line " << lineCount;
        ++lineCount;
      }
    }
  }
#endif
}

} // namespace
