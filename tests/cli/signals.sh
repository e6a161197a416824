#!/usr/bin/env bash
# Interrupts: SIGINT and SIGTERM end every wait (for a FIFO's writer, for the
# rest of a stream, for the workers), remove the temporaries, keep what was
# finished, and exit 130 or 143 saying "interrupted". Real processes and
# real signals; the test waits for gemimg to be waiting before it signals.
source "$(dirname "$0")/../lib/common.bash"
need_proc_wchan

cp "$SRC/samples/tiger.img" tiger.img
cp "$SRC/samples/hatch-bw.img" good1.img
cp "$SRC/samples/bars-bw.img" good2.img
mkdir tmp
export TMPDIR="$PWD/tmp"

# start ARGS...: gemimg in the background; PID is its process.
start() {
  "$GEMIMG" "$@" >bg-out.txt 2>bg-err.txt &
  PID=$!
  BACKGROUND+=($PID)
}
# interrupt SIGNAL STATUS DESCRIPTION [CONDITION...]: once gemimg waits (and
# CONDITION holds), sends SIGNAL to it and expects it to end with STATUS
# saying "interrupted".
interrupt() {
  local signal="$1" want="$2" what="$3"
  shift 3
  if ! wait_until 60 polling "$PID" || { [ $# -gt 0 ] && ! wait_until 60 "$@"; }; then
    fail "$what: gemimg never came to wait"; sed 's/^/  | /' bg-err.txt | head -5; return
  fi
  kill "-$signal" "$PID"
  if ! wait_until 60 ended "$PID"; then fail "$what: still running after SIG$signal"; return; fi
  wait "$PID"
  local got=$?
  [ "$got" = "$want" ] && pass "$what: exit $want" || fail "$what: exit $got, expected $want"
  grep -q "interrupted" bg-err.txt && pass "$what: says interrupted" || { fail "$what: not said"; sed 's/^/  | /' bg-err.txt | head -5; }
}
no_temporaries() { # DIR DESCRIPTION
  if exists_glob "$1/.*.gemimg-*" || [ -n "$(ls -A tmp)" ]; then fail "$2: temporaries left"; ls -A "$1" tmp; else pass "$2: no temporaries left"; fi
}

# Waiting for a FIFO's writer: opening, for info, check and convert.
mkfifo lonely.img
start info lonely.img
interrupt TERM 143 "info waiting for a writer"
start check lonely.img
interrupt INT 130 "check waiting for a writer"
start convert lonely.img lonely.pbm
interrupt TERM 143 "convert waiting for a writer"
[ ! -e lonely.pbm ] && pass "nothing written for it" || fail "lonely.pbm written"

# Waiting for the rest of a stream, the output's temporary made.
mkfifo slow.img
stalled_writer slow.img tiger.img 1000
start convert slow.img slow.pbm
interrupt TERM 143 "convert waiting for the rest of a stream" exists_glob ".slow.pbm.gemimg-*"
[ ! -e slow.pbm ] && pass "no output for the interrupted stream" || fail "slow.pbm written"
no_temporaries . "the interrupted stream"
mkfifo piped
stalled_writer piped tiger.img 1000
"$GEMIMG" check - < piped >bg-out.txt 2>bg-err.txt &
PID=$!
BACKGROUND+=($PID)
interrupt INT 130 "check reading standard input"
no_temporaries . "the interrupted standard input"

# PNG input, before the first line is written: while it is copied (its
# colours to be counted), and while it streams into the writer.
random_pbm 400 400 7 > noise.pbm
"$GEMIMG" convert noise.pbm noise.img && "$GEMIMG" convert noise.img noise.png
for mode in counted streamed; do
  rm -f slow.png && mkfifo slow.png
  stalled_writer slow.png noise.png 2000
  if [ $mode = counted ]; then start convert slow.png fromslow.img; else start convert --type bw slow.png fromslow.img; fi
  interrupt INT 130 "PNG input, $mode" exists_glob ".fromslow.img.gemimg-*"
  [ ! -e fromslow.img ] && pass "no output for the interrupted PNG ($mode)" || fail "fromslow.img written ($mode)"
  no_temporaries . "the interrupted PNG ($mode)"
done

# A batch: the parent alone signalled, and the whole group as Ctrl-C does.
for how in parent group; do
  rm -rf out slow.img && mkfifo slow.img
  stalled_writer slow.img tiger.img 1000
  if [ $how = parent ]; then
    start convert --to pbm -j 2 -o out good1.img slow.img good2.img
  else
    setsid "$GEMIMG" convert --to pbm -j 2 -o out good1.img slow.img good2.img >bg-out.txt 2>bg-err.txt &
    PID=$!
    BACKGROUND+=($PID)
  fi
  if [ $how = parent ]; then
    interrupt INT 130 "a batch, SIGINT to the parent alone" \
      bash -c '[ -s out/good1.pbm ] && [ -s out/good2.pbm ] && compgen -G "out/.slow.pbm.gemimg-*" >/dev/null'
  else
    # interrupt() signals the process; Ctrl-C signals the group: do that here.
    wait_until 60 bash -c '[ -s out/good1.pbm ] && [ -s out/good2.pbm ] && compgen -G "out/.slow.pbm.gemimg-*" >/dev/null' &&
      wait_until 60 polling "$PID" || fail "the batch never came to wait"
    kill -INT -- "-$PID"
    wait_until 60 ended "$PID" || fail "the batch still runs after Ctrl-C"
    wait "$PID"
    got=$?
    [ "$got" = 130 ] && pass "a batch, Ctrl-C: exit 130" || fail "a batch, Ctrl-C: exit $got"
  fi
  expect_text bg-err.txt "; interrupted" "the summary says interrupted ($how)"
  [ -s out/good1.pbm ] && [ -s out/good2.pbm ] && pass "finished outputs are kept ($how)" || fail "finished outputs lost ($how)"
  [ ! -e out/slow.pbm ] && pass "no output for the interrupted file ($how)" || fail "out/slow.pbm written ($how)"
  no_temporaries out "the interrupted batch ($how)"
  left=0
  for p in $(pgrep -f "^$GEMIMG"); do [ "$(readlink "/proc/$p/cwd")" = "$PWD" ] && left=$((left + 1)); done
  [ "$left" = 0 ] && pass "no worker is left ($how)" || { fail "$left workers left ($how)"; for p in $(pgrep -f "^$GEMIMG"); do echo "  | $p $(tr '\0' ' ' < /proc/$p/cmdline) $(cut -d' ' -f3 /proc/$p/stat) $(readlink /proc/$p/cwd)"; done; }
done

# A batch holds its finished outputs for a moment, to put them in place
# together: an interrupt while the next file converts (a large one, at
# --compression 9) still puts them in place. Should the large file finish
# before the signal, the case cannot be shown here.
{ printf 'P4\n16000 16000\n'; head -c 32000000 /dev/urandom; } > noise16k.pbm
"$GEMIMG" convert noise16k.pbm large.img && rm noise16k.pbm
rm -rf out && mkdir out
start convert -j 1 --compression 9 --to png -o out good1.img large.img
if wait_until 60 exists_glob "out/.large.png.gemimg-*" && exists_glob "out/.good1.png.gemimg-*"; then
  kill -INT "$PID"
  wait_until 60 ended "$PID" || fail "the batch still runs after SIGINT"
  wait "$PID"
  got=$?
  if [ "$got" = 0 ]; then
    skip_part "an interrupt while outputs are held" "the large file was converted before the signal came"
  else
    [ "$got" = 130 ] && pass "a batch holding an output, SIGINT: exit 130" || fail "a batch holding an output, SIGINT: exit $got"
    [ -s out/good1.png ] && pass "the held output is put in place" || fail "the held output out/good1.png was lost"
    [ ! -e out/large.png ] && pass "no output for the interrupted file" || fail "out/large.png written"
    expect_text bg-err.txt "converted 1 of 2 files" "the summary counts the held output"
    no_temporaries out "the batch holding an output"
  fi
else
  skip_part "an interrupt while outputs are held" "the batch was never seen holding an output"
fi
finish
