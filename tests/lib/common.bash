# The test scripts' shared library: the command-line tests (tests/cli), the
# desktop tests (through tests/desktop/lib/desktop.bash) and the Wine tests
# (through tests/wine/lib/wine.bash). Sourced with two arguments, the gemimg
# binary (the native one for the Wine tests, where it may be missing or
# empty) and the source directory. Each test works in a fresh temporary
# folder, removed when it ends with the processes it started.
set -uo pipefail
GEMIMG="${1:-}"
if [ -n "$GEMIMG" ] && [ -d "$(dirname "$GEMIMG")" ]; then
  GEMIMG="$(cd "$(dirname "$GEMIMG")" && pwd)/$(basename "$GEMIMG")"
fi
SRC="$(cd "${2:?the test library needs the source directory}" && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/gemimg-$(basename "$0" .sh).XXXXXX")"
BACKGROUND=() # processes a test started, ended with it
AT_EXIT=()    # commands a test gave at_exit, run when it ends (before WORK goes)
at_exit() { AT_EXIT+=("$1"); }
end_test() {
  local command p
  for command in "${AT_EXIT[@]}"; do eval "$command"; done
  for p in "${BACKGROUND[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap end_test EXIT
cd "$WORK"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
FAILURES=0
SKIP=77
SKIPPED_PARTS=() # the parts of a test that could not run here

fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }

# expect_status CODE DESCRIPTION -- command...
expect_status() {
  local want="$1" what="$2"; shift 3
  "$@" >out.txt 2>err.txt
  local got=$?
  if [ "$got" = "$want" ]; then pass "$what"; else
    fail "$what: exit $got, expected $want"; sed 's/^/  | /' err.txt | head -5; fi
}

# expect_text FILE TEXT DESCRIPTION
expect_text() {
  if grep -qF -- "$2" "$1"; then pass "$3"; else fail "$3: '$2' not in $1"; sed 's/^/  | /' "$1" | head -5; fi
}

same_file() { # A B DESCRIPTION
  if cmp -s "$1" "$2"; then pass "$3"; else fail "$3: $1 and $2 differ"; fi
}

have() { command -v "$1" >/dev/null 2>&1; }

# ctest's SKIP_RETURN_CODE: what this machine cannot run is a skip, never a
# pass. The tools the tests use are the ones ./run setup installs, so under
# CI=true (where setup has run) a missing one is a failure instead.
skip() { echo "SKIP: $*"; exit "$SKIP"; }
in_ci() { [ "${CI:-}" = true ]; }
missing_tools() { local tool; for tool in "$@"; do have "$tool" || printf '%s ' "$tool"; done; }
need() { # TOOL... (skips the whole test when one is missing; fails under CI=true)
  local missing; missing="$(missing_tools "$@")"
  [ -z "$missing" ] && return 0
  if in_ci; then echo "FAIL: ${missing% } not installed (./run setup installs it; CI=true)"; exit 1; fi
  skip "${missing% } not installed (./run setup installs it)"
}
# skip_part WHAT WHY: a part of a test cannot run here; the test goes on,
# and ends as skipped if nothing failed.
skip_part() { echo "SKIPPED: $1 ($2)"; SKIPPED_PARTS+=("$1"); }
# want_tool WHAT NAME...: whether the part WHAT can run, its tools all there
# (without them the part is skipped; under CI=true, failed).
want_tool() {
  local what="$1" missing; shift
  missing="$(missing_tools "$@")"
  [ -z "$missing" ] && return 0
  if in_ci; then fail "$what: ${missing% } not installed (./run setup installs it; CI=true)"
  else skip_part "$what" "${missing% } not installed"; fi
  return 1
}

# A plain PBM of width x height with pseudo-random pixels, some blank lines
# and some repeated lines.
random_pbm() { # WIDTH HEIGHT SEED
  awk -v w="$1" -v h="$2" -v seed="$3" 'BEGIN {
    srand(seed); print "P1"; print w, h
    for (y = 0; y < h; y++) {
      if (y % 5 != 4) { kind = int(rand() * 4) }
      line = ""
      for (x = 0; x < w; x++) {
        if (kind == 0) v = 0; else if (kind == 1) v = (x % 9 < 4); else v = (rand() < 0.3)
        line = line v
      }
      print line
    }
  }'
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES failed"; exit 1; fi
  if [ "${#SKIPPED_PARTS[@]}" -ne 0 ]; then
    echo "all that ran passed; skipped: $(printf '%s; ' "${SKIPPED_PARTS[@]}" | sed 's/; $//')"; exit $SKIP
  fi
  echo "all passed"; exit 0
}

# Waiting on conditions, never on the clock: wait_until SECONDS COMMAND...
# runs COMMAND until it succeeds, for at most SECONDS (a generous bound that
# only a hung program reaches).
wait_until() {
  local tries=$(($1 * 20)) i
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
# Whether process PID sleeps in a poll: gemimg waiting for input or for its
# workers, its interrupt handlers in place.
polling() { case "$(cat "/proc/$1/wchan" 2>/dev/null)" in *poll*|*select*) return 0 ;; esac; return 1; }
# Whether process PID has ended (gone, or a zombie not yet waited for).
ended() { [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }
# Whether some file matches the glob pattern.
exists_glob() { compgen -G "$1" >/dev/null; }
# The tests that need /proc's view of a waiting process skip without it.
need_proc_wchan() { [ -r /proc/self/wchan ] || skip "no /proc/PID/wchan"; }
# stalled_writer FIFO FILE BYTES: writes the first BYTES of FILE into FIFO
# and then holds it open without writing more, until the test ends.
stalled_writer() {
  (head -c "$3" "$2"; exec sleep 3600) > "$1" &
  BACKGROUND+=($!)
}
