# Shared by the Wine test scripts: the tests' library (tests/lib/common.bash)
# with gemimg.exe under Wine and the native gemimg it is compared with. The
# test's environment comes from tests/wine/CMakeLists.txt (wine_test).
: "${WINE_RUN:?}" "${BUILD_WIN32:?}" "${SOURCE_DIR:?}"
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/common.bash" "${NATIVE_GEMIMG:-}" "$SOURCE_DIR"
EXE="$BUILD_WIN32/gemimg.exe"
NATIVE="$GEMIMG"
CORPUS="${CORPUS_DIR:-$SRC/../shared/corpus/real}"

# The scripts that compare gemimg.exe with the native gemimg skip without it.
need_native() { [ -x "$NATIVE" ] || skip "no native gemimg at ${NATIVE:-(none)} (build/native first)"; }

# run SIDE ARGS...: the native binary or the exe, in the side's folder.
run() {
  local side="$1"; shift
  if [ "$side" = native ]; then (cd native && "$NATIVE" "$@"); else (cd windows && $WINE_RUN "$EXE" "$@"); fi
}
