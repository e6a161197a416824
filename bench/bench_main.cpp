// gemimg_bench: the benchmarks, and the workload generator that
// run_bench.sh uses for whole-process comparisons.
//
//   gemimg_bench [benchmark flags]             runs the benchmarks
//   gemimg_bench generate KIND WIDTH HEIGHT    writes the workload to stdout,
//                                              PBM or PPM (16 colours)
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Generate(int argc, char** argv) {
  Workload kind;
  if (argc != 5 || !ParseWorkload(argv[2], &kind)) {
    std::fprintf(stderr, "usage: gemimg_bench generate text|photo|noise|noise16 WIDTH HEIGHT\n");
    return 2;
  }
  const long width = std::strtol(argv[3], nullptr, 10);
  const long height = std::strtol(argv[4], nullptr, 10);
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    std::fprintf(stderr, "gemimg_bench: sides are 1 to 65,535 pixels\n");
    return 2;
  }
  return BenchWritePnm(kind, static_cast<uint32_t>(width), static_cast<uint32_t>(height), stdout);
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "generate") == 0) return Generate(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
