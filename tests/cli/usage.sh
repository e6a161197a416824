#!/usr/bin/env bash
# The command line itself: help, version, the option conventions, and bad
# usage (exit 2) with the sentence that says why.
source "$(dirname "$0")/../lib/common.bash"

expect_status 0 "--help" -- "$GEMIMG" --help
expect_text out.txt "convert" "--help lists convert"
expect_text out.txt "Exit status" "--help gives the exit codes"
for command in info convert check props about formats; do
  expect_status 0 "$command --help" -- "$GEMIMG" "$command" --help
  expect_text out.txt "usage: gemimg $command" "$command --help shows its usage"
  expect_text out.txt "Reads: " "$command --help says what it reads"
  expect_text out.txt "Writes: " "$command --help says what it writes"
done
# A command's help: its forms, then its options, the prose after them, and
# examples to copy at the end.
"$GEMIMG" convert --help > help.txt
options_at=$(grep -n '^options:$' help.txt | cut -d: -f1)
prose_at=$(grep -n '^Converts a GEM IMG file' help.txt | cut -d: -f1)
examples_at=$(grep -n '^examples:$' help.txt | cut -d: -f1)
[ -n "$options_at" ] && [ -n "$prose_at" ] && [ "$options_at" -lt "$prose_at" ] && [ "$options_at" -lt 10 ] &&
  pass "convert --help lists its options before the prose" || fail "convert --help: options at line ${options_at:-none}, prose at ${prose_at:-none}"
# After "examples:" only convert's command lines and their indented words.
[ -n "$examples_at" ] && [ "$examples_at" -gt "$prose_at" ] && [ "$(tail -n +"$examples_at" help.txt | grep -c '^  gemimg convert ')" -ge 3 ] &&
  ! tail -n +"$((examples_at + 1))" help.txt | grep -qvE '^(  gemimg convert |      [^ ])' &&
  pass "convert --help ends with its examples" || fail "convert --help: no examples at its end"
expect_status 0 "--version" -- "$GEMIMG" --version
expect_text out.txt "gemimg " "--version names gemimg"
expect_status 0 "--man" -- "$GEMIMG" --man
expect_text out.txt ".TH GEMIMG 1" "--man writes a manual page"
for section in COMMANDS OPTIONS EXAMPLES LIMITS "EXIT STATUS"; do
  expect_text out.txt ".SH $section" "the manual page has $section"
done
"$GEMIMG" --man | cmp -s - "$SRC/docs/gemimg.1" && pass "docs/gemimg.1 is the page --man writes" \
  || fail "docs/gemimg.1 is stale: remake it with gemimg --man > docs/gemimg.1"
grep -qE '^\.TH GEMIMG 1 "?[0-9]{4}-[0-9]{2}-[0-9]{2}"? ' out.txt && pass "the page's .TH has a date" || fail ".TH: $(grep '^\.TH' out.txt)"
if want_tool "man's formatting of the page" man; then
  "$GEMIMG" --man > gemimg.1
  MANWIDTH=80 man -l gemimg.1 > man.txt 2> man-err.txt
  [ -s man.txt ] && ! grep -q "warning" man-err.txt && pass "man formats the page without warnings" \
    || fail "man: $(head -3 man-err.txt)"
  # The synopsis as it renders: a space between each part.
  grep -qF 'gemimg [options] command [options] [args]' <(sed 's/.\x08//g' man.txt) &&
    pass "the synopsis renders with its spaces" || fail "synopsis: $(grep -A1 SYNOPSIS <(sed 's/.\x08//g' man.txt) | tail -1)"
fi

cp "$SRC/samples/hatch-bw.img" in.img
printf 'P3\n1 1\n255\n1 2 3\n' > in.ppm
# Each line: exit status | arguments (split at spaces) | a part of what
# standard error says ("" for anything).
while IFS='|' read -r want args message; do
  [ -z "$want" ] || [ "${want#\#}" != "$want" ] && continue
  # shellcheck disable=SC2086
  expect_status "$want" "gemimg $args" -- "$GEMIMG" $args
  [ -z "$message" ] || expect_text err.txt "$message" "gemimg $args: says '$message'"
done <<'CASES'
# Commands and operands.
2||usage: gemimg
2|frobnicate|unknown command 'frobnicate'
2|convert in.img|give IN OUT
2|convert in.img a.pbm b.pbm|give IN OUT
2|convert in.img out.gif|cannot tell the format of 'out.gif'
2|convert in.img out.pgm|gemimg reads PGM but does not write it ('out.pgm'): it writes IMG, PNG, PBM, PPM and PNM
2|convert --to png in.img out.png|out.png does not exist: with --to every file named is an input
2|convert --to png in.img out.png|leave out --to (gemimg convert IN out.png)
2|convert --to img -o o in.ppm new.img|new.img does not exist: with --to every file named is an input
2|convert --to pbm .|. is a folder (add -r
2|convert -o outdir in.img|-o and -r need --to FORMAT
2|info|name at least one IMG file
2|check|name at least one IMG file
2|props|name the IMG file
2|props a.img b.img|one file at a time
2|about extra|unexpected argument 'extra'
2|formats extra|unexpected argument 'extra'
# Options the parser refuses.
2|convert --frob in.img out.png|unknown option '--frob'
2|convert -rx --to png in.img|unknown option '-x' (in '-rx')
2|info --xml in.img|unknown option '--xml'
2|convert --force=yes in.img out.pbm|--force takes no value
2|info --json=1 in.img|--json takes no value
2|convert in.img out.png --to|--to needs a value (FORMAT)
2|convert in.img out.png -j|-j needs a value (N)
2|--frob info in.img|unknown option '--frob'
2|-qv info in.img|contradict each other
2|convert -q in.img out.pbm --verbose|contradict each other
# Values.
2|convert --to gif in.img|--to takes img, png, pbm, ppm or pnm, not 'gif'
2|convert --to=pgm in.img|not 'pgm'
2|convert --type 24bit in.ppm out.img|--type takes bw, 16, 8bit, rgb, hicolor, ximg, ximg1, ximg2, ximg4, ximg8 or ximg24, not '24bit'
2|convert --type ximg3 in.ppm out.img|not 'ximg3'
2|convert --header 11 in.ppm out.img|--header takes 8 or 9, not '11'
2|convert --dpi many in.ppm out.img|--dpi takes a whole number from 1 to 25400, not 'many'
2|convert --dpi=0 in.ppm out.img|not '0'
2|convert --dpi= in.ppm out.img|not ''
2|convert --dpi 25401 in.ppm out.img|not '25401'
2|convert -j0 --to pbm in.img|--jobs takes a number from 1 to 1024, not '0'
2|convert -jx --to pbm in.img|not 'x'
2|convert --jobs=99999999999999999999 --to pbm in.img|not '99999999999999999999'
2|convert --background red in.ppm out.img|--background takes a colour as #rrggbb, rrggbb, white or black, not 'red'
2|convert --background=#12345 in.ppm out.img|not '#12345'
2|convert --output-dir= --to pbm in.img|--output-dir needs a folder
# Options that do nothing for the conversion asked for.
2|convert --type bw in.img out.png|--type chooses the data type of an IMG output; it does nothing towards png
2|convert --to pbm --type 16 in.img|it does nothing towards pbm
2|convert --reduce in.img out.pbm|--reduce reduces the colours of an IMG output; it does nothing towards pbm
2|convert --dither in.img out.png|--dither goes with the reductions of an IMG output
2|convert --background black in.img out.png|IMG files have no transparency
2|convert --dpi 300 in.img out.png|--dpi sets the pixel size written into an IMG output; towards png
2|convert --dpi 300 in.img out.pnm|towards pnm
2|convert --square in.ppm out.img|--square makes the pixels of an IMG file square on the way out
2|convert --to img --square in.ppm|--square makes the pixels
2|convert --dither in.ppm out.img|--dither spreads the error of a reduction of colours: give it with --reduce or --type bw
2|convert --dither --type 16 in.ppm out.img|--dither spreads the error
2|convert --dither --type rgb in.ppm out.img|--dither spreads the error
2|convert --reduce --type bw in.ppm out.img|--reduce reduces to the 16 standard colours, --type bw to black and white: give one
2|convert --reduce --type rgb in.ppm out.img|--reduce goes with 16 colours only
2|convert --reduce --type ximg in.ppm out.img|--reduce goes with 16 colours only
2|convert --header 8 in.img out.png|--header sets the header length of an IMG output; it does nothing towards png
2|convert --header 9 in.img out.png|it does nothing towards png
2|convert --header 8 --to pbm in.img|it does nothing towards pbm
2|convert --header 8 --type ximg24 in.ppm out.img|--header goes with standard files only
2|convert --header 8 --type rgb in.ppm out.img|--header goes with standard files only
2|convert --header 9 --type ximg4 in.ppm out.img|--header goes with standard files only (--type bw or 16, or none)
2|convert --salvage in.ppm out.img|--salvage writes what could be read of a damaged IMG input; it does nothing towards IMG
2|convert --salvage --to img in.ppm|--salvage writes what could be read
2|convert --json in.img -|--json writes to standard output, which OUT - takes already
# Help wins over everything else on the line.
0|convert --frob --help|
0|convert -rfh|
0|help convert|
0|--help convert|
0|-h|
CASES
[ ! -e out.gif ] && [ ! -e in.png ] && [ ! -e o ] && [ ! -e a.pbm ] && [ ! -e out.png ] && [ ! -e out.img ] && [ ! -e out.pbm ] \
  && pass "bad usage writes nothing" || fail "bad usage wrote a file"
expect_status 0 "help convert" -- "$GEMIMG" help convert
expect_text out.txt "usage: gemimg convert" "gemimg help COMMAND gives the command's help"

# The forms the parser takes, each giving the same result.
"$GEMIMG" convert in.img want.pbm
mkdir -p dir && cp in.img dir/
while IFS='|' read -r what args made; do
  rm -rf out1 made.pbm && mkdir -p out1
  # shellcheck disable=SC2086
  expect_status 0 "$what" -- "$GEMIMG" $args
  same_file want.pbm "$made" "$what: the output is right"
done <<'FORMS'
options after the operands|convert in.img made.pbm -f -j1|made.pbm
--opt=value and a joined short value|convert --to=pbm -oout1 -j1 in.img|out1/in.pbm
combined flags and a value joined at their end|convert -rfj1 --to pbm -o out1 dir|out1/in.pbm
combined flags and a value apart|convert -rfo out1 --to pbm dir|out1/in.pbm
global options before and after the command|-v convert in.img made.pbm -v|made.pbm
an option given twice takes its later value|convert --to png --to pbm -o out1 in.img|out1/in.pbm
FORMS
# -- ends the options: a file whose name starts with a dash.
cp in.img ./-dash.img
expect_status 0 "-- before a name that starts with a dash" -- "$GEMIMG" convert -- -dash.img dash.pbm
same_file want.pbm dash.pbm "the dashed file converted"
expect_status 2 "without --, it is an option" -- "$GEMIMG" convert -dash.img dash2.pbm
expect_text err.txt "unknown option '-d' (in '-dash.img')" "the refusal names the letter"
finish
