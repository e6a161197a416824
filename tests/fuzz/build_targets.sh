# Sourced by run_fuzz.sh and short_pass.sh: configures the clang build of the
# fuzz targets (build/fuzz, or FUZZ_BUILD) and builds every target. Sets ROOT,
# BUILD, cores and targets.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${FUZZ_BUILD:-$ROOT/build/fuzz}"
cores="$(nproc 2>/dev/null || echo 2)"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGEMIMG_SANITIZE=ON -DGEMIMG_FUZZ=ON -DGEMIMG_TESTS=OFF >/dev/null || exit 1
fi
targets=()
for source in "$ROOT"/tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build "$BUILD" -j"$cores" --target "${targets[@]}" >/dev/null || exit 1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
