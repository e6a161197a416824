#!/usr/bin/env bash
# Writes are durable and faithful: the output reaches the disk (fsync of the
# file, then of its folder once it is in place; in a batch, the folder once
# for a group of files) before gemimg says it is done; --force keeps the permissions of the file it replaces; a failed
# write to standard output fails every command.
source "$(dirname "$0")/../lib/common.bash"

cp "$SRC/samples/tiger.img" tiger.img
"$GEMIMG" convert tiger.img tiger.pbm

# The order of the calls, as strace sees them (every process, with the
# calls that other processes cut in two put back together): each output's
# temporary is flushed before it is linked or renamed to its name; each
# folder that got a name is flushed after the last name put there, before
# the summary; and each such folder is flushed only once a group of files
# in a batch (at most once a file). Descriptors are followed through dup.
durable_order() { # TRACE: prints what is wrong, and fails, or prints the counts
  awk '
    / <unfinished \.\.\.>$/ { held[$1] = substr($0, 1, length($0) - length(" <unfinished ...>")); next }
    /<\.\.\. [a-z0-9_]+ resumed>/ { pid = $1; sub(/^[0-9]+ +<\.\.\. [a-z0-9_]+ resumed>/, ""); $0 = held[pid] $0 }
    { pid = $1; ret = $NF }
    function dir(path) { return sub(/\/[^\/]*$/, "", path) ? (path == "" ? "/" : path) : "." }
    function arg(n,   a) { split($0, a, "\""); return a[2 * n] }
    /openat\(.*\.gemimg-[0-9]+-.*O_CREAT/ && ret >= 0 { temp[pid, ret] = arg(1) }
    /openat\(.*O_DIRECTORY/ && ret >= 0 { folder[pid, ret] = arg(1) }
    /fcntl\([0-9]+, F_DUPFD/ && ret >= 0 { split($2, a, /[(,]/); if ((pid, a[2]) in temp) temp[pid, ret] = temp[pid, a[2]] }
    /close\(/ { split($2, a, /[()]/); delete temp[pid, a[2]]; delete folder[pid, a[2]] }
    /fsync\(/ && ret == 0 { split($2, a, /[()]/)
      if ((pid, a[2]) in temp) synced[temp[pid, a[2]]] = 1
      if ((pid, a[2]) in folder) { f = folder[pid, a[2]]; flushedAt[f] = NR; ++flushes[f] } }
    /(link|rename)[a-z0-9]*\(.*\.gemimg-/ && ret == 0 { t = arg(1); name = arg(2)
      if (!synced[t]) { print "  | " name " linked before its file was flushed"; bad = 1 }
      linkedAt[dir(name)] = NR; ++names[dir(name)]; ++outputs }
    /write\(2, "gemimg: converted/ { summaryAt = NR }
    END {
      for (f in linkedAt) {
        if (flushedAt[f] < linkedAt[f]) { print "  | folder " f " not flushed after its last name"; bad = 1 }
        else if (summaryAt && summaryAt < flushedAt[f]) { print "  | folder " f " flushed after the summary"; bad = 1 }
        if (flushes[f] > names[f]) { print "  | folder " f " flushed " flushes[f] " times for " names[f] " names"; bad = 1 }
        folders += flushes[f]
      }
      if (!outputs) { print "  | no output put in place"; bad = 1 }
      if (!bad) print outputs " outputs, " folders " folder flushes"
      exit bad
    }' "$1"
}
traced() { # TRACE ARGS...: gemimg ARGS under strace (LeakSanitizer cannot run under a tracer)
  local trace="$1"; shift
  ASAN_OPTIONS=detect_leaks=0 strace -f -o "$trace" \
    -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,openat,fcntl,close,write \
    "$GEMIMG" "$@" >/dev/null 2>err.txt
}
if want_tool "the order of fsync and rename" strace; then
  for case in "new PBM|tiger.img|flushed.pbm|" "IMG over a file|tiger.pbm|flushed.img|--force"; do
    IFS='|' read -r what in out force <<< "$case"
    [ -n "$force" ] && echo old > "$out"
    traced trace.txt convert $force "$in" "$out" || { fail "$what: the conversion failed"; sed 's/^/  | /' err.txt | head -3; }
    if counts=$(durable_order trace.txt); then
      [ "$counts" = "1 outputs, 1 folder flushes" ] && pass "$what: fsync of the file, the move into place, fsync of its folder" \
        || fail "$what: $counts, expected one of each"
    else
      fail "$what: not durable in order"; echo "$counts"
    fi
  done
  # Batches, into two folders, one after another and in workers, new and
  # over files: one folder flush a group, not one a file.
  mkdir -p one two
  for n in 1 2 3 4 5; do cp tiger.img "one/t$n.img"; done
  cp tiger.img two/t6.img
  for case in "a batch|-j 1|" "a batch in workers|-j 2|" "a batch over files|-j 1|--force"; do
    IFS='|' read -r what jobs force <<< "$case"
    [ -n "$force" ] || rm -f one/*.pbm two/*.pbm
    # shellcheck disable=SC2086
    traced trace.txt convert $force $jobs --to pbm one/t1.img one/t2.img one/t3.img one/t4.img one/t5.img two/t6.img \
      || { fail "$what: the conversion failed"; sed 's/^/  | /' err.txt | head -3; }
    if counts=$(durable_order trace.txt); then
      case "$counts" in
        "6 outputs, "[2-4]" folder flushes") pass "$what: every file flushed before its name, every folder after its last name ($counts)" ;;
        *) fail "$what: $counts, expected 6 outputs and a folder flush or two a folder" ;;
      esac
    else
      fail "$what: not durable in order"; echo "$counts"
    fi
  done

  # A folder's flush that fails fails every file put there, in the system's
  # words (strace makes the Nth fsync fail: the folder's comes after the
  # files' own).
  words="written, but its folder's entry may not be on the disk: Input/output error"
  rm -f one/*.pbm two/*.pbm flushed.pbm
  ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=2 \
    "$GEMIMG" convert tiger.img flushed.pbm >/dev/null 2>err.txt
  status=$?
  [ "$status" = 1 ] && pass "a folder's failed flush: exit 1" || fail "a folder's failed flush: exit $status, expected 1"
  expect_text err.txt "flushed.pbm: $words" "a folder's failed flush: the file fails in the system's words"
  ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=4 \
    "$GEMIMG" convert -j 1 --to pbm one/t1.img one/t2.img two/t6.img >/dev/null 2>err.txt
  status=$?
  [ "$status" = 1 ] && pass "a batch's failed folder flush: exit 1" || fail "a batch's failed folder flush: exit $status, expected 1"
  for out in one/t1.pbm one/t2.pbm; do
    expect_text err.txt "$out: $words" "a batch's failed folder flush: $out fails in the system's words"
  done
  expect_text err.txt "converted 1 of 3 files" "a batch's failed folder flush: only the file of the other folder counts"
fi

# A file made at the output's name while the conversion runs is kept:
# without --force the finished output is not put over it, and the
# conversion fails saying the output exists. The input comes through a
# pipe that holds back its rest until the other file is there.
rm -f slow.img raced.pbm && mkfifo slow.img
size=$(stat -c %s tiger.img)
(head -c 1000 tiger.img; wait_until 60 test -e raced.pbm; tail -c $((size - 1000)) tiger.img) > slow.img &
BACKGROUND+=($!)
"$GEMIMG" convert slow.img raced.pbm > out.txt 2> err.txt &
converting=$!
wait_until 60 exists_glob ".raced.pbm.gemimg-*" || fail "the conversion made no temporary beside its output"
echo "made meanwhile" > raced.pbm
wait "$converting"
status=$?
[ "$status" = 1 ] && pass "the conversion fails when its output appeared meanwhile" || fail "exit $status, expected 1"
expect_text err.txt "raced.pbm: exists (use --force to overwrite it)" "the failure says the output exists"
[ "$(cat raced.pbm)" = "made meanwhile" ] && pass "the file made meanwhile survives" || fail "raced.pbm was replaced"
exists_glob ".raced.pbm.gemimg-*" && fail "the temporary was left" || pass "no temporary left"

# --force keeps the permission bits of the file it replaces; a new file
# gets the usual ones.
echo old > private.pbm
chmod 600 private.pbm
expect_status 0 "--force over a 0600 file" -- "$GEMIMG" convert --force tiger.img private.pbm
[ "$(stat -c %a private.pbm)" = 600 ] && pass "the replaced file stays 0600" || fail "now $(stat -c %a private.pbm)"
[ "$(head -c 2 private.pbm)" = P4 ] && pass "and holds the new picture" || fail "private.pbm not replaced"
echo old > open.img
chmod 640 open.img
expect_status 0 "--force over a 0640 IMG" -- "$GEMIMG" convert --force tiger.pbm open.img
[ "$(stat -c %a open.img)" = 640 ] && pass "the replaced IMG stays 0640" || fail "now $(stat -c %a open.img)"
(umask 022 && "$GEMIMG" convert tiger.img fresh.pbm)
[ "$(stat -c %a fresh.pbm)" = 644 ] && pass "a new file gets 0666 less the umask" || fail "a new file is $(stat -c %a fresh.pbm)"

# A failed write to standard output is exit 1, whatever the command.
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  expect_status 1 "$what to a full disk" -- sh -c "\"$GEMIMG\" $args > /dev/full"
  expect_text err.txt "standard output" "$what: the failure names standard output"
  # shellcheck disable=SC2086
  expect_status 1 "$what to a closed standard output" -- sh -c "\"$GEMIMG\" $args >&-"
done <<'CASES'
info|info tiger.img
info --json|info --json tiger.img
check|check tiger.img
formats|formats
about|about
--help|--help
convert --help|convert --help
--version|--version
--man|--man
convert to standard output|convert --to pbm tiger.img -
convert IMG to standard output|convert --to img tiger.pbm -
CASES
expect_status 0 "convert to a file, standard output closed" -- sh -c "\"$GEMIMG\" convert --force tiger.img x.pbm >&-"
finish
