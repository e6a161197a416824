#!/usr/bin/env bash
# The command line itself: help, version, and bad usage (exit 2).
source "$(dirname "$0")/lib/common.bash"

expect_status 0 "--help" -- "$GEMIMG" --help
expect_text out.txt "convert" "--help lists convert"
expect_text out.txt "Exit status" "--help gives the exit codes"
for command in info convert check; do
  expect_status 0 "$command --help" -- "$GEMIMG" "$command" --help
  expect_text out.txt "usage: gemimg $command" "$command --help shows its usage"
done
expect_status 0 "--version" -- "$GEMIMG" --version
expect_text out.txt "gemimg " "--version names gemimg"
expect_status 0 "--man" -- "$GEMIMG" --man
expect_text out.txt ".TH GEMIMG 1" "--man writes a manual page"

cp "$SRC/samples/hatch-bw.img" in.img
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  expect_status 2 "$what" -- "$GEMIMG" $args
done <<'CASES'
no command|
unknown command|frobnicate
unknown option|convert --frob in.img out.png
convert with one name|convert in.img
convert with three names and no --to|convert in.img a.pbm b.pbm
bad --type|convert --type 24bit in.png out.img
bad --to|convert --to gif in.img
--dpi not a number|convert --dpi many in.img out.pbm
--dpi zero|convert --dpi 0 in.img out.pbm
-o without --to|convert -o outdir in.img
unknown output extension|convert in.img out.gif
standard output without --to|convert in.img -
a folder without -r|convert --to pbm .
--reduce with --type rgb|convert --reduce --type rgb in.png out.img
bad XIMG --type|convert --type ximg3 in.png out.img
--reduce with an XIMG type|convert --reduce --type ximg in.png out.img
--header not 8 or 9|convert --header 11 in.png out.img
--header towards PNG|convert --header 8 in.img out.png
--header with a non-standard type|convert --header 8 --type ximg24 in.png out.img
--header with the plug-in's own layout|convert --header 8 --type rgb in.png out.img
--header in a batch towards PBM|convert --header 8 --to pbm in.img
--salvage towards IMG|convert --salvage in.png out.img
--salvage in a batch towards IMG|convert --salvage --to img in.png
info without a file|info
check without a file|check
info unknown option|info --xml in.img
CASES
[ ! -e out.gif ] && [ ! -e a.pbm ] && pass "bad usage writes nothing" || fail "bad usage wrote a file"
finish
