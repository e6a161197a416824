// The host's variant reader on arbitrary bytes. The input is the file; its
// last byte chooses the source: odd, one that cannot rewind (a pipe).
//
// Checked for every input: Probe and the reader agree on the refusal or
// the description; a described file's rows come in order, each into a
// block of exactly RowBytes, every index has a colour; the read completes
// with every row or says why it stopped, before the height; a complete read
// accounts for every byte of the file. When the independent strict decoder
// reads a bit-plane file whole (every plane line exactly filled), the
// reader must hand over exactly its pixels.
#include "fuzz_support.h"

#include "imgcodec/variant_reader.h"

#include <cstring>
#include <memory>

namespace {

class OnceSource : public imgcodec::ByteSource {
public:
  OnceSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(uint8_t* buffer, size_t n) override {
    size_t take = n < size_ - at_ ? n : size_ - at_;
    if (take > 777) take = 777; // short reads, as a pipe gives them
    std::memcpy(buffer, data_ + at_, take);
    at_ += take;
    return take;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::unique_ptr<imgcodec::ByteSource> SourceFor(const uint8_t* data, size_t size) {
  if (size > 0 && (data[size - 1] & 1)) return std::make_unique<OnceSource>(data, size);
  return std::make_unique<imgcodec::MemorySource>(data, size);
}

// The strict reference's pixels of a bit-plane file, when it reads every
// scan line whole up to the height.
bool ReferencePixels(const std::vector<uint8_t>& file, const imgcodec::Description& d,
                     std::vector<uint8_t>* pixels) {
  const uint32_t lineBytes = (d.width + 7) / 8;
  fuzz::RefDecoder ref{file, d.dataOffset, d.patternLength};
  std::vector<uint8_t> planes;
  uint32_t rows = 0;
  while (rows < d.height) {
    uint32_t replication = 1;
    if (!ref.ScanLine(lineBytes, d.planes, &planes, &replication)) return false;
    for (uint32_t r = 0; r < replication && rows < d.height; ++r, ++rows) {
      for (uint32_t x = 0; x < d.width; ++x) {
        uint8_t index = 0;
        for (uint32_t k = 0; k < d.planes; ++k)
          index |= static_cast<uint8_t>(((planes[k * lineBytes + x / 8] >> (7 - x % 8)) & 1) << k);
        pixels->push_back(index);
      }
    }
    if (pixels->size() > (4u << 20)) return false; // enough for one input
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imgcodec::ProbeResult probe;
  {
    auto source = SourceFor(data, size);
    probe = imgcodec::Probe(*source);
  }
  auto source = SourceFor(data, size);
  imgcodec::VariantReader reader(*source);
  FUZZ_CHECK(reader.Ok() == probe.ok, "Probe says %d, the reader %d", probe.ok, reader.Ok());
  if (!reader.Ok()) {
    FUZZ_CHECK(!reader.Refusal().empty(), "a refusal without words");
    FUZZ_CHECK(reader.Refusal() == probe.refusal, "two refusals");
    return 0;
  }
  const imgcodec::Description& d = reader.Desc();
  FUZZ_CHECK(d.layout == probe.description.layout && d.padding == probe.description.padding,
             "Probe and the reader settle different layouts");
  FUZZ_CHECK(d.width <= 65535 && d.height <= 65535, "size %u x %u", d.width, d.height);
  const uint32_t rowBytes = reader.RowBytes();
  FUZZ_CHECK(rowBytes == (d.indexed ? d.width : 3 * d.width), "row of %u bytes", rowBytes);
  if (d.indexed) {
    const size_t colours = d.layout == imgcodec::Layout::PluginGrey8 ? 256 : (1u << d.planes);
    FUZZ_CHECK(d.palette.size() == colours, "%zu colours for %u planes", d.palette.size(),
               d.planes);
  }

  // A few header bytes can ask for millions of wide rows: check the first
  // few megabytes whole and only count the rest.
  const bool strict = d.layout == imgcodec::Layout::Planar && d.padding == 8 &&
                      d.decision != imgcodec::Decision::Assumed;
  std::vector<uint8_t> kept;
  uint64_t budget = 8u << 20;
  std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes ? rowBytes : 1]);
  uint32_t rows = 0;
  while (reader.ReadRow(row.get())) {
    ++rows;
    FUZZ_CHECK(reader.Progress().rows == rows, "rows counted %u, handed %u", reader.Progress().rows,
               rows);
    if (budget < rowBytes) continue;
    budget -= rowBytes;
    if (d.indexed) {
      for (uint32_t i = 0; i < rowBytes; ++i)
        FUZZ_CHECK(row[i] < d.palette.size(), "index %u of %zu colours", row[i], d.palette.size());
    }
    if (strict) kept.insert(kept.end(), row.get(), row.get() + rowBytes);
  }
  const imgcodec::ReadProgress& p = reader.Progress();
  FUZZ_CHECK(p.rows == rows && rows <= d.height, "%u rows of %u", rows, d.height);
  if (p.complete) {
    FUZZ_CHECK(rows == d.height && p.stop == imgcodec::StopReason::None, "complete at %u", rows);
    FUZZ_CHECK(p.trailingKnown && p.dataEnd + p.trailingBytes == size,
               "data ends at %llu, %llu bytes follow, of %zu", (unsigned long long)p.dataEnd,
               (unsigned long long)p.trailingBytes, size);
  } else {
    FUZZ_CHECK(p.stop != imgcodec::StopReason::None && !p.reason.empty(),
               "stopped without a reason");
    FUZZ_CHECK(p.stop != imgcodec::StopReason::ReadFailed, "memory does not fail");
    FUZZ_CHECK(p.stopOffset <= size, "stopped at %llu of %zu", (unsigned long long)p.stopOffset,
               size);
  }

  if (strict && budget >= static_cast<uint64_t>(rowBytes) * d.height) {
    const std::vector<uint8_t> file(data, data + size);
    std::vector<uint8_t> want;
    if (ReferencePixels(file, d, &want)) {
      FUZZ_CHECK(p.complete, "the reference reads the file whole, the reader stops: %s",
                 p.reason.c_str());
      FUZZ_CHECK(kept == want, "pixels differ from the reference's");
    }
  }
  return 0;
}
