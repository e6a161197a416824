#!/usr/bin/env bash
# Temporaries after a crash: ".NAME.gemimg-PID-*" beside an output is ours;
# one whose process no longer runs is removed by the next run that writes
# that output, one of a running process is left alone, and none is ever
# taken for an input. A worker killed part way has its temporary removed by
# the parent, and its file is reported.
source "$(dirname "$0")/../lib/common.bash"

cp "$SRC/samples/tiger.img" tiger.img
cp "$SRC/samples/hatch-bw.img" good.img
# The id of a process that has ended.
sh -c 'exit 0' &
dead=$!
wait "$dead"
mkdir -p out
echo stale > "out/.tiger.pbm.gemimg-$dead-AbCdEf"
echo stale > "out/.good.pbm.gemimg-$dead-XyZ123"
echo live > "out/.tiger.pbm.gemimg-$$-QwErTy"   # this test's own shell runs
echo other > "out/.other.pbm.gemimg-$dead-AbCdEf" # not an output of this run
expect_status 0 "a single conversion after a crash" -- "$GEMIMG" convert tiger.img out/tiger.pbm
[ ! -e "out/.tiger.pbm.gemimg-$dead-AbCdEf" ] && pass "the dead run's temporary is removed" || fail "the stale temporary stayed"
[ -e "out/.tiger.pbm.gemimg-$$-QwErTy" ] && pass "a running process's temporary is left alone" || fail "a live temporary was removed"
[ -e "out/.other.pbm.gemimg-$dead-AbCdEf" ] && pass "other outputs' temporaries are left alone" || fail "another output's temporary was removed"
expect_status 0 "a batch after a crash" -- "$GEMIMG" convert --to pbm --force -o out good.img
[ ! -e "out/.good.pbm.gemimg-$dead-XyZ123" ] && pass "the batch removes its outputs' stale temporaries" || fail "stale temporary stayed in the batch"
rm -f out/.*.gemimg-*

# Never an input: a temporary with an image's extension in a tree.
mkdir -p tree
cp good.img tree/
cp good.img "tree/.left.img.gemimg-$dead-abc.img"
expect_status 0 "a tree holding a temporary" -- "$GEMIMG" convert --to pbm -r -o fromtree tree
[ "$(find fromtree -type f | wc -l)" = 1 ] && pass "the temporary is not taken for an input" || fail "$(ls -A fromtree)"
expect_text err.txt "converted 1 of 1 files" "one input only"

# A worker killed part way: its temporary is named with its id, and the
# parent removes it and says so.
if [ -r /proc/self/wchan ]; then
  mkfifo slow.img
  stalled_writer slow.img tiger.img 1000
  "$GEMIMG" convert --to pbm -j 2 -o killed good.img slow.img >bg-out.txt 2>bg-err.txt &
  parent=$!
  BACKGROUND+=($parent)
  if wait_until 60 exists_glob "killed/.slow.pbm.gemimg-*"; then
    temp=$(compgen -G "killed/.slow.pbm.gemimg-*")
    worker=${temp#killed/.slow.pbm.gemimg-}
    worker=${worker%%-*}
    kill -KILL "$worker"
    wait_until 60 ended "$parent" || fail "the batch still runs after its worker was killed"
    wait "$parent"
    got=$?
    [ "$got" = 1 ] && pass "a killed worker fails its file: exit 1" || fail "exit $got after a killed worker"
    expect_text bg-err.txt "slow.img: the worker converting it stopped (killed by signal 9); nothing written" "the killed worker is reported"
    expect_text bg-err.txt "converted 1 of 2 files" "the other file converted"
    [ -s killed/good.pbm ] && pass "the other output is there" || fail "killed/good.pbm missing"
    exists_glob "killed/.*.gemimg-*" && fail "the killed worker's temporary stayed: $(ls -A killed)" || pass "the parent removed the killed worker's temporary"
  else
    fail "the worker never made its temporary"
  fi

  # A worker killed while it holds finished outputs (a batch puts them in
  # place together) and converts a large file: every file it had started
  # fails so, and the parent removes every temporary it left. The other
  # worker waits on a stream until its writer goes.
  { printf 'P4\n16000 16000\n'; head -c 32000000 /dev/urandom; } > noise16k.pbm
  "$GEMIMG" convert noise16k.pbm large.img && rm noise16k.pbm
  cp good.img good2.img
  rm -f slow2.img && mkfifo slow2.img
  stalled_writer slow2.img tiger.img 1000
  writer=${BACKGROUND[-1]}
  "$GEMIMG" convert --to png --compression 9 -j 2 -o held good.img slow2.img good2.img large.img >bg-out.txt 2>bg-err.txt &
  parent=$!
  BACKGROUND+=($parent)
  if wait_until 60 exists_glob "held/.large.png.gemimg-*" && exists_glob "held/.good2.png.gemimg-*"; then
    temp=$(compgen -G "held/.large.png.gemimg-*")
    worker=${temp#held/.large.png.gemimg-}
    worker=${worker%%-*}
    kill -KILL "$worker"
    wait_until 60 ended "$worker"
    kill "$writer" # the stream ends: the other worker fails it and ends
    wait_until 60 ended "$parent" || fail "the batch still runs after its worker was killed"
    wait "$parent"
    got=$?
    if ! grep -q "large.img: the worker converting it stopped" bg-err.txt && [ -s held/large.png ]; then
      skip_part "a worker killed while it holds outputs" "the large file was converted before the signal came"
    else
      [ "$got" = 1 ] && pass "a worker killed holding outputs: exit 1" || fail "exit $got after a worker killed holding outputs"
      for f in good2 large; do
        expect_text bg-err.txt "$f.img: the worker converting it stopped (killed by signal 9); nothing written" "$f.img, held or converting by the killed worker, is reported"
        [ ! -e "held/$f.png" ] && pass "no output for $f.img" || fail "held/$f.png written"
      done
      exists_glob "held/.*.gemimg-*" && fail "temporaries stayed: $(ls -A held)" || pass "the parent removed every temporary the killed worker held"
    fi
  else
    fail "the batch was never seen holding an output while it converted the large file"
  fi
fi
finish
