#!/usr/bin/env bash
# Writes are durable and faithful: the output reaches the disk (fsync of the
# file, then of its folder once it is in place) before gemimg says it is
# done; --force keeps the permissions of the file it replaces; a failed
# write to standard output fails every command.
source "$(dirname "$0")/../lib/common.bash"

cp "$SRC/samples/tiger.img" tiger.img
"$GEMIMG" convert tiger.img tiger.pbm

# The order of the calls, as strace sees them.
if want_tool "the order of fsync and rename" strace; then
  for case in "new PBM|tiger.img|flushed.pbm|" "IMG over a file|tiger.pbm|flushed.img|--force"; do
    IFS='|' read -r what in out force <<< "$case"
    [ -n "$force" ] && echo old > "$out"
    # (LeakSanitizer cannot run under a tracer.)
    ASAN_OPTIONS=detect_leaks=0 strace -f -o trace.txt \
      -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,openat \
      "$GEMIMG" convert $force "$in" "$out" >/dev/null 2>err.txt || { fail "$what: the conversion failed"; sed 's/^/  | /' err.txt | head -3; }
    # The temporary's descriptor, its flush, the move into place, the folder's flush.
    awk -v out="$out" '
      /openat\(.*"\.'"$out"'\.gemimg-/ { split($0, r, "= "); temp = r[2] + 0 }
      /openat\(.*O_DIRECTORY/ { split($0, r, "= "); dir = r[2] + 0 }
      /fsync\(/ { split($0, a, "("); fd = a[2] + 0
                  if (fd == temp && !moved) fileSynced = 1
                  if (moved && fd == dir) dirSynced = 1 }
      /(rename|link)[a-z0-9]*\(.*"'"$out"'"/ { if (fileSynced) moved = 1 }
      END { exit !(fileSynced && moved && dirSynced) }' trace.txt \
      && pass "$what: fsync of the file, the move into place, fsync of its folder" \
      || { fail "$what: not flushed before it was put in place"; grep -E 'fsync|rename|link|gemimg-|DIRECTORY' trace.txt | sed 's/^/  | /' | head -12; }
  done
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
