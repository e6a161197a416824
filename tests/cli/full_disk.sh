#!/usr/bin/env bash
# A full disk is named: every writer (the plug-in's, gemimg's own IMG
# writer, PNG, PBM and PPM) says the system's words for the cause when its
# writes fail, here on /dev/full, where every write fails with ENOSPC.
source "$(dirname "$0")/../lib/common.bash"
[ -w /dev/full ] || skip "no /dev/full"
cp "$SRC/samples/tiger.img" "$SRC/samples/plaid-16.img" "$SRC/samples/src/bars.pbm" "$SRC/samples/src/plaid16.ppm" .
while IFS='|' read -r what args words; do
  # shellcheck disable=SC2086
  expect_status 1 "$what to a full disk" -- sh -c "\"$GEMIMG\" convert $args - > /dev/full"
  expect_text err.txt "standard output: $words (No space left on device)" "$what: the cause in the system's words"
done <<'CASES'
the plug-in, black and white|--header 9 --type bw --to img bars.pbm|File writing error.
the plug-in, 16 colours|--header 9 --type 16 --to img plaid16.ppm|File writing error.
CASES
while IFS='|' read -r what args words; do
  # shellcheck disable=SC2086
  expect_status 1 "$what to a full disk" -- sh -c "\"$GEMIMG\" convert $args - > /dev/full"
  expect_text err.txt "standard output: $words: No space left on device" "$what: the cause in the system's words"
done <<'CASES'
gemimg's own IMG writer|--type ximg --to img plaid16.ppm|cannot write the file
gemimg's own writer, 8 words|--type bw --to img bars.pbm|cannot write the file
PNG, black and white|--to png tiger.img|PNG: cannot write the file
PNG, 16 colours|--to png plaid-16.img|PNG: cannot write the file
PBM|--to pbm tiger.img|cannot write the output file
PPM|--to ppm plaid-16.img|cannot write the output file
CASES
finish
