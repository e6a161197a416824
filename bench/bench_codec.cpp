// Google Benchmark benchmarks of the codec: the line routines (ImgDecodeLine,
// ImgEncodeLine) and the whole-file entry points (vxImgFileRead,
// vxImgFileWrite), on the workloads of workloads.h.
//
// Throughput ("bytes_per_second") counts plane bytes: planes x plane line
// bytes for every scan line decoded or encoded (ImgDecodeLine,
// ImgEncodeLine) or for every image line handed over or taken in
// (vxImgFileRead, vxImgFileWrite, where replicated lines count too).
#include "bench_support.h"

#include "gemimg/write_behind.h"
#include "img/img_decode.h"
#include "img/img_encode.h"
#include "imgcodec/img_records.h"
#include "plugin/exports.h"
#include "plugin/file_data.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Shape {
  Workload kind;
  uint32_t width;
  uint32_t height;
};

// Sizes from 1,000 to 65,535 pixels a side; the widest only a few lines
// high, so each pass stays affordable.
const Shape Shapes[] = {
    {Workload::Text, 1000, 32000},   {Workload::Text, 4000, 4000},   {Workload::Text, 16000, 1000},
    {Workload::Text, 65535, 64},     {Workload::Photo, 1000, 1000},  {Workload::Photo, 4000, 1000},
    {Workload::Photo, 65535, 16},    {Workload::Noise, 1000, 4000},  {Workload::Noise, 65535, 16},
    {Workload::Noise16, 1000, 1000}, {Workload::Noise16, 65535, 16},
};

void ApplyShapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "width", "height"});
  for (const Shape& s : Shapes) {
    b->Args({static_cast<int64_t>(s.kind), s.width, s.height});
  }
}

Shape ShapeOf(const benchmark::State& state) {
  return {static_cast<Workload>(state.range(0)), static_cast<uint32_t>(state.range(1)),
          static_cast<uint32_t>(state.range(2))};
}

void Label(benchmark::State& state, const Shape& s) {
  state.SetLabel(std::string(WorkloadName(s.kind)) + " " + std::to_string(s.width) + "x" +
                 std::to_string(s.height));
}

bool OpenWorkload(benchmark::State& state, const Shape& s, BenchImg* img) {
  const std::string path = BenchImgFile(s.kind, s.width, s.height);
  if (path.empty() || !BenchOpenImg(path, img)) {
    state.SkipWithError("the workload file could not be made");
    return false;
  }
  return true;
}

// ImgDecodeLine over every scan line of a file, driven as the reader drives
// it: state reset, first block read, then one call a scan line.
void BM_ImgDecodeLine(benchmark::State& state) {
  const Shape s = ShapeOf(state);
  BenchImg img;
  if (!OpenWorkload(state, s, &img)) return;
  const uint32_t planes = img.planes;
  const uint32_t bufferBytes = planes * img.planeLineBytes * 2 + 16;
  std::vector<uint8_t> readBuffer(ReadBufferBytes);
  std::vector<uint8_t> planeBuffer(bufferBytes);
  uint64_t scanLines = 0, imageLines = 0;
  for (auto _ : state) {
    readBufferPos = 0;
    replicationCount = 1;
    planeLineFill = 0;
    _llseek(img.file, img.dataOffset, FILE_BEGIN);
    readBufferFill =
        static_cast<uint16_t>(_lread(img.file, readBuffer.data(), ReadBufferDataBytes));
    uint32_t line = 0;
    while (line < img.height) {
      if (!ImgDecodeLine(img.file, planeBuffer.data(), readBuffer.data(), img.planeLineBytes,
                         static_cast<uint8_t>(planes), img.patternLength, bufferBytes)) {
        state.SkipWithError("ImgDecodeLine failed");
        break;
      }
      ++scanLines;
      line += replicationCount ? replicationCount : 1;
      replicationCount = 1;
    }
    imageLines += img.height;
    benchmark::DoNotOptimize(planeBuffer.data());
  }
  const uint64_t lineBytes = static_cast<uint64_t>(planes) * img.planeLineBytes;
  state.SetBytesProcessed(static_cast<int64_t>(scanLines * lineBytes));
  state.counters["image_bytes_per_second"] =
      benchmark::Counter(static_cast<double>(imageLines * lineBytes), benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = static_cast<double>(img.fileBytes);
  Label(state, s);
  BenchCloseImg(&img);
}
BENCHMARK(BM_ImgDecodeLine)->Apply(ApplyShapes)->Unit(benchmark::kMillisecond);

// The byte lines the writer encodes for a workload: each line that differs
// from the one before (equal lines become replication records), as the file
// holds it: one line of ink bits, or four plane lines.
std::vector<std::vector<uint8_t>> ByteLines(const Shape& s, uint32_t maxRows) {
  std::vector<std::vector<uint8_t>> lines;
  const uint32_t bytes = (s.width + 7) / 8;
  std::vector<uint8_t> previous;
  std::vector<uint8_t> host(BenchHostLineBytes(s.kind, s.width) + 8);
  for (uint32_t y = 0; y < s.height && y < maxRows; ++y) {
    BenchHostLine(s.kind, s.width, y, host.data());
    std::vector<uint8_t> current(host.begin(), host.begin() + BenchHostLineBytes(s.kind, s.width));
    if (current == previous) continue;
    previous = current;
    if (!WorkloadIsColour(s.kind)) {
      std::vector<uint8_t> ink(bytes);
      for (uint32_t i = 0; i < bytes; ++i) ink[i] = static_cast<uint8_t>(~current[i]);
      lines.push_back(ink);
      continue;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      std::vector<uint8_t> plane(bytes, 0);
      for (uint32_t x = 0; x < s.width; ++x) {
        if (current[x] & (1u << k)) plane[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
      lines.push_back(plane);
    }
  }
  return lines;
}

void BM_ImgEncodeLine(benchmark::State& state) {
  const Shape s = ShapeOf(state);
  const std::vector<std::vector<uint8_t>> lines = ByteLines(s, 2048);
  const uint32_t bytes = (s.width + 7) / 8;
  std::vector<uint8_t> output(imgrec::EncodeBound(bytes) + 16);
  uint64_t in = 0, out = 0;
  for (auto _ : state) {
    for (const std::vector<uint8_t>& line : lines) {
      out += ImgEncodeLine(output.data(), line.data(), static_cast<uint32_t>(line.size()));
      in += line.size();
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(in));
  state.counters["ratio"] = in ? static_cast<double>(out) / static_cast<double>(in) : 0;
  Label(state, s);
}
BENCHMARK(BM_ImgEncodeLine)->Apply(ApplyShapes)->Unit(benchmark::kMicrosecond);

struct ReadCounter {
  uint64_t lines = 0;
};

int32_t VX_STDCALL CountLine(intptr_t context, int32_t, int32_t, int32_t, int32_t,
                             LinePointer* cell, int32_t, int32_t, int32_t) {
  auto* counter = reinterpret_cast<ReadCounter*>(context);
  benchmark::DoNotOptimize(*static_cast<const uint8_t*>(*cell));
  ++counter->lines;
  return 1;
}

// vxImgFileRead of the whole file, the host's callback doing nothing.
void BM_vxImgFileRead(benchmark::State& state) {
  const Shape s = ShapeOf(state);
  BenchImg img;
  if (!OpenWorkload(state, s, &img)) return;
  ReadCounter counter;
  for (auto _ : state) {
    if (vxImgFileRead(img.file, 0, img.record, reinterpret_cast<intptr_t>(&counter), CountLine,
                      0) <= 0) {
      state.SkipWithError("vxImgFileRead failed");
      break;
    }
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(counter.lines * img.planes * static_cast<uint64_t>(img.planeLineBytes)));
  state.counters["file_bytes"] = static_cast<double>(img.fileBytes);
  Label(state, s);
  BenchCloseImg(&img);
}
BENCHMARK(BM_vxImgFileRead)->Apply(ApplyShapes)->Unit(benchmark::kMillisecond);

struct HostImage {
  uint32_t lineBytes = 0;
  std::vector<uint8_t> lines;
  LinePointer cell = nullptr;
};

intptr_t VX_STDCALL HandLine(intptr_t context, int32_t, int32_t lineIndex, int32_t, int32_t,
                             int32_t, int32_t, int32_t) {
  auto* image = reinterpret_cast<HostImage*>(context);
  image->cell = image->lines.data() + static_cast<size_t>(lineIndex) * image->lineBytes;
  return reinterpret_cast<intptr_t>(&image->cell);
}

// vxImgFileWrite of the whole image from lines made beforehand, into a file
// rewritten from its start at each pass, with the stand-in's write-behind
// on as gemimg has it (without it, one system call a scan line dominates).
void BM_vxImgFileWrite(benchmark::State& state) {
  BenchAttachPlugin();
  const Shape s = ShapeOf(state);
  const bool colour = WorkloadIsColour(s.kind);
  HostImage image;
  image.lineBytes = BenchHostLineBytes(s.kind, s.width);
  image.lines.resize(static_cast<size_t>(image.lineBytes) * s.height + 8);
  for (uint32_t y = 0; y < s.height; ++y) {
    BenchHostLine(s.kind, s.width, y,
                  image.lines.data() + static_cast<size_t>(y) * image.lineBytes);
  }
  const std::string path = BenchDir() + "/write-" + std::to_string(s.width) + ".img";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  off_t written = 0;
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    standin::WriteBehindBegin(fd, 1 << 18);
    HGLOBAL record = GlobalAlloc(GHND, FileDataPublicSize);
    auto* data = static_cast<FileData*>(GlobalLock(record));
    data->bitsPerPixel = colour ? 8 : 1;
    data->width = static_cast<int32_t>(s.width);
    data->height = static_cast<int32_t>(s.height);
    data->xResolution = data->yResolution = 3000000;
    data->dataType = colour ? DataTypeIndexed16 : DataTypeBlackWhite;
    GlobalUnlock(record);
    const int32_t result = vxImgFileWrite(fd, record, reinterpret_cast<intptr_t>(&image), HandLine);
    GlobalFree(record);
    if (!standin::WriteBehindEnd() || result != 1) {
      state.SkipWithError("vxImgFileWrite failed");
      break;
    }
    written = ::lseek(fd, 0, SEEK_CUR);
  }
  ::close(fd);
  ::unlink(path.c_str());
  const uint64_t planeBytes = (colour ? 4u : 1u) * static_cast<uint64_t>((s.width + 7) / 8);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.height * planeBytes));
  state.counters["file_bytes"] = static_cast<double>(written);
  Label(state, s);
}
BENCHMARK(BM_vxImgFileWrite)->Apply(ApplyShapes)->Unit(benchmark::kMillisecond);

} // namespace
