// Google Benchmark cases of the host's own work around the codec: the fixed
// cost of one small PNG file, the PNG filter choice (SIMD and scalar), the
// deflate encoder on 1, 2 and 4 threads, and the variant reader on 8-plane
// XIMG and 24-plane files.
//
// Throughput ("bytes_per_second") counts the bytes the routine takes in:
// row bytes for the filters and deflate, output row bytes for the variant
// reader.
#include "bench_support.h"
#include "variant_bench/variant_workload.h"

#include "gemimg/png_deflate.h"
#include "gemimg/png_filter.h"
#include "gemimg/raster.h"
#include "imgcodec/variant_reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

// A photo-like row of RGB or grey bytes: a gradient under a little noise.
void PhotoRow(uint32_t bytes, uint32_t y, uint8_t* row) {
  uint32_t h = y * 0x9E3779B1u;
  for (uint32_t i = 0; i < bytes; ++i) {
    h = h * 1664525u + 1013904223u;
    row[i] = static_cast<uint8_t>(i / 16 + y / 4 + (h >> 29));
  }
}

// One small file written whole, as a batch writes each: the writer made,
// its rows, the end. 1-bit (text) and 8-bit grey, to a null device.
void BM_PngSmallFile(benchmark::State& state) {
  const bool grey = state.range(0) == 1;
  RasterInfo info;
  info.width = 384;
  info.height = 152;
  info.kind = grey ? PixelKind::Gray8 : PixelKind::Bits1;
  std::vector<std::vector<uint8_t>> rows(info.height, std::vector<uint8_t>(RowBytes(info)));
  for (uint32_t y = 0; y < info.height; ++y) {
    if (grey) {
      PhotoRow(info.width, y, rows[y].data());
    } else {
      std::vector<uint8_t> ink(RowBytes(info));
      WorkloadMonoRow(Workload::Text, info.width, y, ink.data());
      for (size_t i = 0; i < ink.size(); ++i) rows[y][i] = static_cast<uint8_t>(~ink[i]);
    }
  }
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (!out) {
    state.SkipWithError("no /dev/null");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<ImageWriter> writer = OpenPngWriter(out, info);
    for (const auto& row : rows) writer->WriteRow(row.data());
    writer->Finish();
  }
  std::fclose(out);
  state.SetLabel(grey ? "grey 384x152" : "text 384x152");
}
BENCHMARK(BM_PngSmallFile)->ArgName("grey")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The filter choice and the chosen filter, on rows of a 4000-pixel RGB
// (bpp 3) or grey (bpp 1) photograph.
void BM_PngFilter(benchmark::State& state) {
  const unsigned bpp = static_cast<unsigned>(state.range(0));
  const bool simd = state.range(1) != 0;
  if (simd && !pngfilter::Simd()) {
    state.SkipWithError("no SIMD filters in this build");
    return;
  }
  const uint32_t bytes = 4000 * bpp, rowsMade = 64;
  std::vector<std::vector<uint8_t>> rows(rowsMade,
                                         std::vector<uint8_t>(pngfilter::LeadBytes + bytes, 0));
  for (uint32_t y = 0; y < rowsMade; ++y) PhotoRow(bytes, y, rows[y].data() + pngfilter::LeadBytes);
  std::vector<uint8_t> out(bytes);
  uint64_t done = 0;
  uint32_t y = 1;
  for (auto _ : state) {
    const uint8_t* x = rows[y].data() + pngfilter::LeadBytes;
    const uint8_t* up = rows[y - 1].data() + pngfilter::LeadBytes;
    const uint8_t kind =
        simd ? pngfilter::Choose(x, up, bytes, bpp) : pngfilter::ChooseScalar(x, up, bytes, bpp);
    if (kind != pngfilter::None) {
      if (simd) pngfilter::Apply(kind, x, up, bytes, bpp, out.data());
      else pngfilter::ApplyScalar(kind, x, up, bytes, bpp, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    done += bytes;
    y = y + 1 < rowsMade ? y + 1 : 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(done));
}
BENCHMARK(BM_PngFilter)->ArgNames({"bpp", "simd"})->ArgsProduct({{1, 3}, {0, 1}});

// The PNG image data of the text workload (1,000 x 32,000 black and white:
// a filter byte and 125 bytes a row) through the fast deflate on 1, 2 and 4
// threads; the bytes are the same on each.
void BM_DeflateThreads(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const uint32_t width = 1000, height = 32000, stride = (width + 7) / 8 + 1;
  std::vector<uint8_t> data(static_cast<size_t>(stride) * height);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = data.data() + static_cast<size_t>(y) * stride;
    row[0] = 0;
    WorkloadMonoRow(Workload::Text, width, y, row + 1);
    for (uint32_t i = 1; i < stride; ++i) row[i] = static_cast<uint8_t>(~row[i]);
  }
  size_t coded = 0;
  for (auto _ : state) {
    std::unique_ptr<IdatCompressor> z = MakeFastDeflate(stride, threads);
    for (uint32_t y = 0; y < height; ++y)
      z->Write(data.data() + static_cast<size_t>(y) * stride, stride);
    z->Finish();
    coded = z->Output().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["coded_bytes"] = static_cast<double>(coded);
  state.SetLabel("text 1000x32000");
}
BENCHMARK(BM_DeflateThreads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The variant reader from memory: every row of a 2,000 x 2,000 8-plane XIMG
// (one palette index a byte out: the reader hands over indices, and the
// palette goes with them to the writer) and 24-plane file (three bytes a
// pixel). bytes_per_second counts the row bytes handed over;
// pixels_per_second the pixels.
void BM_VariantReader(benchmark::State& state) {
  const char* kind = state.range(0) == 8 ? "ximg8" : "rgb24";
  std::vector<uint8_t> file;
  GenerateVariant(kind, 2000, 2000, &file);
  uint64_t bytes = 0;
  for (auto _ : state) {
    imgcodec::MemorySource source(file.data(), file.size());
    imgcodec::VariantReader reader(source);
    if (!reader.Ok()) {
      state.SkipWithError("the generated file is refused");
      return;
    }
    std::vector<uint8_t> row(reader.RowBytes());
    while (reader.ReadRow(row.data())) bytes += row.size();
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["pixels_per_second"] = benchmark::Counter(
      static_cast<double>(bytes) / (state.range(0) == 8 ? 1 : 3), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(kind) +
                 (state.range(0) == 8 ? " 2000x2000, indices out" : " 2000x2000, RGB out"));
}
BENCHMARK(BM_VariantReader)->ArgName("planes")->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

} // namespace
