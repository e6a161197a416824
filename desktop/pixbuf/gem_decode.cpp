#include "gem_decode.h"

#include "imgcodec/text_format.h"
#include "imgcodec/variant_reader.h"

#include <algorithm>
#include <array>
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

// Reads until n bytes are in or the data ends.
size_t ReadFully(imgvariant::ByteSource& source, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t more = source.Read(out + got, n - got);
    if (more == 0) break;
    got += more;
  }
  return got;
}

// The header bytes read already, then the rest of a source that could not
// go back to its start.
class PrefixSource : public imgvariant::ByteSource {
public:
  PrefixSource(const std::vector<uint8_t>& prefix, imgvariant::ByteSource& rest)
      : prefix_(prefix), rest_(rest) {}
  size_t Read(uint8_t* out, size_t n) override {
    if (at_ < prefix_.size()) {
      const size_t take = n < prefix_.size() - at_ ? n : prefix_.size() - at_;
      std::memcpy(out, prefix_.data() + at_, take);
      at_ += take;
      return take;
    }
    return rest_.Read(out, n);
  }
  bool Failed() const override { return rest_.Failed(); }

private:
  const std::vector<uint8_t>& prefix_;
  imgvariant::ByteSource& rest_;
  size_t at_ = 0;
};

void Fail(Outcome* out, Failure failure, std::string message) {
  out->failure = failure;
  out->message = std::move(message);
}

void DecodeInto(imgvariant::ByteSource& source, Canvas& canvas, Outcome* out) {
  // The header first, read whole (it sizes everything after it).
  std::vector<uint8_t> head(PlainHeaderBytes);
  size_t got = ReadFully(source, head.data(), head.size());
  const size_t wanted = HeaderBytes(head.data(), got);
  if (got == head.size() && wanted > got) {
    head.resize(wanted);
    got += ReadFully(source, head.data() + got, wanted - got);
  }
  head.resize(got);
  if (source.Failed()) return Fail(out, Failure::Corrupt, "the file could not be read");
  const HeaderCheck check = CheckHeader(head.data(), got, got >= wanted);
  out->picture = check.picture;
  if (check.failure != Failure::None) return Fail(out, check.failure, check.message);

  PrefixSource prefixed(head, source);
  const bool rewound = source.Rewind();
  imgvariant::VariantReader reader(rewound ? source : static_cast<imgvariant::ByteSource&>(prefixed));
  if (!reader.Ok()) return Fail(out, Failure::Corrupt, reader.Refusal());
  const imgvariant::Description& d = reader.Desc();
  const Picture& picture = check.picture;
  if (d.width != picture.width || d.height != picture.height ||
      reader.RowBytes() != (d.indexed ? d.width : 3 * d.width))
    return Fail(out, Failure::Corrupt, "the header reads differently the second time");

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
  std::vector<uint8_t> indices(d.indexed ? d.width : 0);

  size_t stride = 0;
  uint8_t* pixels = canvas.Allocate(picture, &stride);
  if (!pixels)
    return Fail(out, Failure::NoMemory,
                Format("not enough memory for a picture of %u x %u pixels", picture.width,
                      picture.height));
  if (stride < 3 * static_cast<size_t>(picture.width))
    return Fail(out, Failure::NoMemory, "the picture's rows are too short");

  for (uint32_t y = 0; y < picture.height; ++y) {
    uint8_t* row = pixels + y * stride;
    if (!reader.ReadRow(d.indexed ? indices.data() : row)) break;
    if (d.indexed) {
      for (uint32_t x = 0; x < d.width; ++x, row += 3) std::memcpy(row, &colours[3 * indices[x]], 3);
    }
    ++out->rows;
  }
  if (out->rows < picture.height) {
    const std::string& why = reader.Progress().reason;
    Fail(out, Failure::Corrupt,
         Format("the image stops after %u of %u rows: ", out->rows, picture.height) +
             (why.empty() ? std::string("the data ends early") : why));
  }
}

} // namespace

size_t HeaderBytes(const uint8_t* bytes, size_t got) {
  if (got < 4) return PlainHeaderBytes;
  const size_t declared = 2 * static_cast<size_t>(Word(bytes, 1));
  return declared > PlainHeaderBytes ? declared : PlainHeaderBytes;
}

HeaderCheck CheckHeader(const uint8_t* given, size_t got, bool headerComplete) {
  HeaderCheck check;
  const size_t looked = got < imgvariant::MaxHeaderBytesUsed ? got : imgvariant::MaxHeaderBytesUsed;
  // The parser reads nothing beyond the bytes given; a header cut short is
  // parsed as far as it goes, as if whole, to say what is wrong with it.
  const uint8_t* bytes = given;
  // Too short to tell an IMG file from anything else: the parser says what
  // it can of it.
  if (got < PlainHeaderBytes) {
    const imgvariant::HeaderResult r = imgvariant::ParseHeader(bytes, looked, false);
    check.failure = Failure::NotReadable;
    check.message = r.ok ? "not an IMG file: it is shorter than any header" : r.refusal;
    return check;
  }
  // Parsed as far as it goes; cut short, a header whose part at hand is
  // sound is a damaged IMG file.
  const imgvariant::HeaderResult r = imgvariant::ParseHeader(bytes, looked, true);
  if (!r.ok) {
    check.failure = Failure::NotReadable;
    check.message = r.refusal;
    return check;
  }
  const imgvariant::Description& d = r.description;
  check.picture.width = d.width;
  check.picture.height = d.height;
  check.picture.xDpi = DotsPerInch(d.pixelWidth);
  check.picture.yDpi = DotsPerInch(d.pixelHeight);
  if (!headerComplete) {
    check.failure = Failure::Corrupt;
    check.message = Format("the file ends inside its %d-word header, after %zu bytes",
                          d.headerWords, got);
    return check;
  }
  if (d.width == 0 || d.height == 0) {
    check.failure = Failure::Corrupt;
    check.message = Format("the image is %u x %u pixels: there is nothing to show", d.width,
                          d.height);
    return check;
  }
  // Rows of 3 x 65,535 bytes, rounded to 4 as gdk-pixbuf does: 12.9 GB at
  // most, which a 32-bit machine cannot address.
  const uint64_t stride = (3ull * d.width + 3) & ~3ull;
  const uint64_t total = stride * (d.height - 1) + 3ull * d.width;
  if (total > SIZE_MAX / 2) {
    check.failure = Failure::NoMemory;
    check.message = Format("a picture of %u x %u pixels needs %llu bytes, more than this "
                          "machine can address",
                          d.width, d.height, static_cast<unsigned long long>(total));
  }
  return check;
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

Outcome Decode(imgvariant::ByteSource& source, Canvas& canvas) {
  Outcome out;
  try {
    DecodeInto(source, canvas, &out);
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
  *check = CheckHeader(head.data(), complete ? (got < wanted ? wanted : got) : buffer.Size(), complete);
  return true;
}

} // namespace gempixbuf
