#include "gem_decode.h"

#include "imgcodec/text_format.h"
#include "imgcodec/variant_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace gempixbuf {

namespace {

constexpr size_t PlainHeaderBytes = 16; // the eight words every variant starts with

uint32_t Word(const uint8_t* bytes, size_t index) {
  return static_cast<uint32_t>(bytes[2 * index] << 8 | bytes[2 * index + 1]);
}

using imgtext::Format;

uint32_t DotsPerInch(uint32_t micrometres) {
  if (micrometres == 0) return 0;
  const uint32_t dpi = (25400 + micrometres / 2) / micrometres;
  // A pixel wider than 2 inches still has a size; 0 would say it has none.
  return dpi ? dpi : 1;
}

// As gemimg's --square: dots per inch to 4 decimals, the axis of the
// larger pixels grown by the ratio, rounded, never shrunk.
double ExactDpi(uint16_t micrometres) {
  return micrometres ? ((254000000u + micrometres / 2u) / micrometres) / 10000.0 : 0;
}

uint32_t Grown(uint32_t side, double factor) {
  const double grown = std::round(side * factor);
  if (grown <= side) return side;
  return grown > MaxSquaredSide ? MaxSquaredSide + 1 : static_cast<uint32_t>(grown);
}

Picture PictureOf(const imgvariant::Description& d) {
  Picture p;
  p.width = d.width;
  p.height = d.height;
  p.xDpi = DotsPerInch(d.pixelWidth);
  p.yDpi = DotsPerInch(d.pixelHeight);
  p.shown = {d.width, d.height};
  if (!d.pixelWidth || !d.pixelHeight) {
    // One axis without a size: nothing to square by.
    p.shownDpi = p.xDpi == p.yDpi ? p.xDpi : 0;
    return p;
  }
  const double x = ExactDpi(d.pixelWidth), y = ExactDpi(d.pixelHeight);
  const double most = std::max(x, y);
  const Size squared = {Grown(d.width, most / x), Grown(d.height, most / y)};
  if (squared.width <= MaxSquaredSide && squared.height <= MaxSquaredSide) {
    p.shown = squared;
    p.shownDpi = static_cast<uint32_t>(std::lround(most));
  } else {
    p.shownDpi = 0; // as stored: the two axes differ
  }
  return p;
}

uint64_t PictureBytes(const Size& size) {
  const uint64_t stride = (3ull * size.width + 3) & ~3ull;
  return size.height ? stride * (size.height - 1) + 3ull * size.width : 0;
}

void Fail(Outcome* out, Failure failure, std::string message) {
  out->failure = failure;
  out->message = std::move(message);
}

// The codec's refusals in the loader's three kinds: a file that is no IMG
// file or a variant it does not read is not ours; anything else about a
// file it knows (a second read failing) is damage.
Failure KindOf(const std::string& refusal) {
  if (refusal.compare(0, 15, "not an IMG file") == 0 ||
      refusal.find("not supported") != std::string::npos)
    return Failure::NotReadable;
  return Failure::Corrupt;
}

// Where each output pixel of an axis takes its stored pixels from: [lo, hi).
// Shrinking, the stored pixels are shared out (every one falls into one
// output pixel); growing, each output pixel takes the stored one under its
// centre, as gemimg's --square does.
struct Span {
  uint32_t lo, hi;
};
Span SpanOf(uint32_t i, uint32_t stored, uint32_t out) {
  if (out >= stored) {
    const uint32_t s = static_cast<uint32_t>((2ull * i + 1) * stored / (2ull * out));
    return {s, s + 1};
  }
  return {static_cast<uint32_t>(uint64_t{i} * stored / out),
          static_cast<uint32_t>(uint64_t{i + 1} * stored / out)};
}

// Stored rows in, output rows out: the box filter, one stored row at a
// time. Holds the sums of one output row and the last stored row with its
// column sums (a replicated row, the common case in a large picture, is
// summed once).
class Scaler {
public:
  Scaler(const imgvariant::Description& d, const uint8_t* colours, const Size& out, uint8_t* pixels,
         size_t stride)
      : d_(d), colours_(colours), out_(out), pixels_(pixels), stride_(stride),
        rowBytes_(d.indexed ? d.width : 3 * static_cast<size_t>(d.width)),
        identity_(out.width == d.width && out.height == d.height) {
    if (identity_) return;
    columns_.resize(out.width);
    for (uint32_t x = 0; x < out.width; ++x) columns_[x] = SpanOf(x, d.width, out.width);
    last_.assign(rowBytes_, 0);
    rowSums_.assign(3 * static_cast<size_t>(out.width), 0);
    sums_.assign(3 * static_cast<size_t>(out.width), 0);
    span_ = SpanOf(0, d.height, out.height);
  }

  // Stored row y (indices or R, G, B); returns the output rows complete so
  // far.
  uint32_t Add(const uint8_t* row, uint32_t y) {
    if (identity_) {
      uint8_t* outRow = pixels_ + y * stride_;
      if (d_.indexed) {
        for (uint32_t x = 0; x < d_.width; ++x, outRow += 3)
          std::memcpy(outRow, colours_ + 3 * row[x], 3);
      } else {
        std::memcpy(outRow, row, rowBytes_);
      }
      return done_ = y + 1;
    }
    if (!haveLast_ || std::memcmp(row, last_.data(), rowBytes_) != 0) {
      SumColumns(row);
      std::memcpy(last_.data(), row, rowBytes_);
      haveLast_ = true;
    }
    if (y == span_.lo) std::fill(sums_.begin(), sums_.end(), 0);
    if (y >= span_.lo)
      for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += rowSums_[i];
    while (done_ < out_.height && span_.hi == y + 1) {
      Emit();
      if (++done_ < out_.height) span_ = SpanOf(done_, d_.height, out_.height);
    }
    return done_;
  }

private:
  void SumColumns(const uint8_t* row) {
    for (uint32_t x = 0; x < out_.width; ++x) {
      uint32_t r = 0, g = 0, b = 0;
      const Span s = columns_[x];
      for (uint32_t i = s.lo; i < s.hi; ++i) {
        const uint8_t* c = d_.indexed ? colours_ + 3 * row[i] : row + 3 * static_cast<size_t>(i);
        r += c[0], g += c[1], b += c[2];
      }
      rowSums_[3 * x] = r, rowSums_[3 * x + 1] = g, rowSums_[3 * x + 2] = b;
    }
  }

  void Emit() {
    uint8_t* outRow = pixels_ + done_ * stride_;
    const uint64_t rows = span_.hi - span_.lo;
    for (uint32_t x = 0; x < out_.width; ++x) {
      const uint64_t n = rows * (columns_[x].hi - columns_[x].lo);
      for (int c = 0; c < 3; ++c)
        outRow[3 * x + c] = static_cast<uint8_t>((sums_[3 * x + c] + n / 2) / n);
    }
  }

  const imgvariant::Description& d_;
  const uint8_t* colours_;
  Size out_;
  uint8_t* pixels_;
  size_t stride_;
  size_t rowBytes_;
  bool identity_;
  std::vector<Span> columns_;
  std::vector<uint8_t> last_;
  bool haveLast_ = false;
  std::vector<uint32_t> rowSums_; // at most 65,535 x 255 a sum
  std::vector<uint64_t> sums_;
  Span span_{0, 0};
  uint32_t done_ = 0;
};

void DecodeInto(imgvariant::ByteSource& source, Canvas& canvas, const Size* asked, Outcome* out) {
  // The codec's header phase: the header read once, the layout settled.
  imgvariant::VariantReader reader(source);
  if (!reader.Ok()) return Fail(out, KindOf(reader.Refusal()), reader.Refusal());
  const imgvariant::Description& d = reader.Desc();
  out->picture = PictureOf(d);
  if (d.width == 0 || d.height == 0)
    return Fail(out, Failure::Corrupt,
                Format("the image is %u x %u pixels: there is nothing to show", d.width, d.height));
  const Size size = asked ? *asked : out->picture.shown;
  if (size.width == 0 || size.height == 0)
    return Fail(out, Failure::NoMemory, "a picture of no pixels was asked for");
  std::string words;
  const Failure tooBig = CheckSize(size, &words);
  if (tooBig != Failure::None) return Fail(out, tooBig, words);

  // Indices of up to 8 bits: every one has a colour, those beyond the
  // palette black.
  std::array<uint8_t, 3 * 256> colours{};
  if (d.indexed) {
    for (size_t i = 0; i < d.palette.size() && i < 256; ++i) {
      colours[3 * i] = d.palette[i].r;
      colours[3 * i + 1] = d.palette[i].g;
      colours[3 * i + 2] = d.palette[i].b;
    }
  }
  std::vector<uint8_t> row(reader.RowBytes());

  size_t stride = 0;
  uint8_t* pixels = canvas.Allocate(size, &stride);
  if (!pixels)
    return Fail(
        out, Failure::NoMemory,
        Format("not enough memory for a picture of %u x %u pixels", size.width, size.height));
  if (stride < 3 * static_cast<size_t>(size.width))
    return Fail(out, Failure::NoMemory, "the picture's rows are too short");
  out->size = size;

  Scaler scaler(d, colours.data(), size, pixels, stride);
  uint32_t y = 0;
  for (; y < d.height && reader.ReadRow(row.data()); ++y) out->rows = scaler.Add(row.data(), y);
  if (y < d.height) {
    const std::string& why = reader.Progress().reason;
    Fail(out, Failure::Corrupt,
         Format("the image stops after %u of %u rows: ", y, d.height) +
             (why.empty() ? std::string("the data ends early") : why));
  }
}

} // namespace

size_t HeaderBytes(const uint8_t* bytes, size_t got) {
  if (got < 4) return PlainHeaderBytes;
  const size_t declared = 2 * static_cast<size_t>(Word(bytes, 1));
  return declared > PlainHeaderBytes ? declared : PlainHeaderBytes;
}

HeaderCheck CheckHeader(const uint8_t* bytes, size_t got, bool headerComplete) {
  HeaderCheck check;
  const size_t looked = got < imgvariant::MaxHeaderBytesUsed ? got : imgvariant::MaxHeaderBytesUsed;
  // The codec's parser reads nothing beyond the bytes given, and says what
  // is wrong with a header cut short as the reader does.
  const imgvariant::HeaderResult r = imgvariant::ParseHeader(bytes, looked, headerComplete);
  if (!r.ok) {
    check.failure = KindOf(r.refusal);
    check.message = r.refusal;
    return check;
  }
  const imgvariant::Description& d = r.description;
  check.picture = PictureOf(d);
  check.heldBound = HeldBound(d);
  if (d.width == 0 || d.height == 0) {
    check.failure = Failure::Corrupt;
    check.message =
        Format("the image is %u x %u pixels: there is nothing to show", d.width, d.height);
  }
  return check;
}

Failure CheckSize(const Size& size, std::string* message) {
  // The box filter's rows of sums take 44 bytes an output column: a side
  // that long is no picture anyone asks for.
  if (size.width > MaxSquaredSide || size.height > MaxSquaredSide) {
    *message = Format("a picture of %u x %u pixels was asked for: the loader makes none with a "
                      "side of more than 1,000,000 pixels",
                      size.width, size.height);
    return Failure::NoMemory;
  }
  const uint64_t bytes = PictureBytes(size);
  if (bytes <= MaxPictureBytes) return Failure::None;
  *message = Format("a picture of %u x %u pixels needs %llu MiB, more than the loader's limit "
                    "of 256 MiB: it is shown only at a smaller size asked for, as thumbnailers ask",
                    size.width, size.height,
                    static_cast<unsigned long long>((bytes + (1u << 20) - 1) >> 20));
  return Failure::NoMemory;
}

uint64_t HeldBound(const imgvariant::Description& d) {
  // The largest scan line of any reading the reader may choose.
  uint64_t line = 0;
  for (const imgvariant::Candidate& c : imgvariant::Candidates(d))
    line = std::max<uint64_t>(line, uint64_t{c.lineRecords} * 3 * c.lineBytes);
  const uint64_t perScanLine = 2 * (line + 4);
  const uint64_t slack = 64 * 1024 + d.dataOffset;
  if (d.height && perScanLine > (UINT64_MAX - slack) / d.height) return UINT64_MAX;
  return perScanLine * d.height + slack;
}

// A failure said without throwing again: with no memory for the words,
// the message stays empty.
void FailQuietly(Outcome* out, Failure failure, const char* words) noexcept {
  out->failure = failure;
  try {
    out->message = words;
  } catch (...) {
    out->message.clear();
  }
}

Outcome Decode(imgvariant::ByteSource& source, Canvas& canvas, const Size* asked) {
  Outcome out;
  try {
    DecodeInto(source, canvas, asked, &out);
  } catch (const std::bad_alloc&) {
    FailQuietly(&out, Failure::NoMemory, "not enough memory to read the image");
  } catch (const std::length_error&) {
    FailQuietly(&out, Failure::NoMemory, "not enough memory to read the image");
  } catch (...) {
    FailQuietly(&out, Failure::Corrupt, "the image could not be read");
  }
  return out;
}

void ChunkBuffer::Append(const uint8_t* data, size_t n) {
  while (n > 0) {
    const size_t used = size_ % BlockBytes;
    if (used == 0 && size_ / BlockBytes == blocks_.size()) {
      blocks_.reserve(blocks_.size() + 1);
      blocks_.emplace_back(new uint8_t[BlockBytes]);
    }
    const size_t take = n < BlockBytes - used ? n : BlockBytes - used;
    std::memcpy(blocks_[size_ / BlockBytes].get() + used, data, take);
    size_ += take;
    data += take;
    n -= take;
  }
}

size_t ChunkBuffer::CopyOut(size_t offset, uint8_t* out, size_t n) const {
  size_t done = 0;
  while (done < n && offset < size_) {
    const size_t within = offset % BlockBytes;
    size_t take = BlockBytes - within;
    if (take > size_ - offset) take = size_ - offset;
    if (take > n - done) take = n - done;
    std::memcpy(out + done, blocks_[offset / BlockBytes].get() + within, take);
    done += take;
    offset += take;
  }
  return done;
}

void ChunkBuffer::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  size_ = 0;
}

size_t ChunkSource::Read(uint8_t* out, size_t n) {
  const size_t got = buffer_.CopyOut(at_, out, n);
  at_ += got;
  return got;
}

bool CheckBufferedHeader(const ChunkBuffer& buffer, bool ended, HeaderCheck* check) {
  uint8_t first[4] = {};
  const size_t known = buffer.CopyOut(0, first, sizeof first);
  const size_t wanted = HeaderBytes(first, known);
  const bool complete = buffer.Size() >= wanted;
  if (!complete && !ended) return false;
  std::vector<uint8_t> head(complete ? std::min(wanted, imgvariant::MaxHeaderBytesUsed)
                                     : std::min(buffer.Size(), imgvariant::MaxHeaderBytesUsed));
  const size_t got = buffer.CopyOut(0, head.data(), head.size());
  // Only the first bytes are looked at; the count says how many there are.
  *check =
      CheckHeader(head.data(), complete ? (got < wanted ? wanted : got) : buffer.Size(), complete);
  return true;
}

} // namespace gempixbuf
