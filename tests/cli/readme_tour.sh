#!/usr/bin/env bash
# The README's tour, as written: each "$ " line of its first block runs in a
# folder made by samples/make_tour.sh, with gemimg on the path, and prints
# the lines that follow it in the README (standard output and error
# together). "..." in a printed line stands for anything (a timing, a
# size), so a change of output needs only the README changed.
source "$(dirname "$0")/../lib/common.bash"
need pnmtopng

# The tour block: from the tour's heading to the end of its first fence.
awk '/^## A short tour of `gemimg`/ { inside = 1; next }
     inside && /^```/ { if (fence) exit; fence = 1; next }
     inside && fence { print }' "$SRC/README.md" > tour.txt
[ "$(grep -c '^\$ ' tour.txt)" -ge 5 ] && pass "the README has a tour" || { fail "no tour found in README.md"; finish; }

bash "$SRC/samples/make_tour.sh" "$WORK/tour"
export PATH="$(dirname "$GEMIMG"):$PATH"
[ "$(command -v gemimg)" = "$GEMIMG" ] && pass "gemimg on the path is the one under test" || fail "$(command -v gemimg)"

# Does line match pattern, where "..." stands for any text?
matches() { # LINE PATTERN
  local line="$1" pattern="$2" glob="" part
  while [[ "$pattern" == *"..."* ]]; do
    part="${pattern%%...*}"
    glob+="$(printf '%q' "$part")*"
    pattern="${pattern#*...}"
  done
  [ -n "$pattern" ] && glob+="$(printf '%q' "$pattern")"
  eval "[[ \"\$line\" == $glob ]]"
}

run_one() { # COMMAND, with the expected lines in expected.txt
  local command="$1" got want n=0 ok=1
  (cd "$WORK/tour" && bash -c "$command" > "$WORK/got.txt" 2>&1)
  # Trailing blank lines are layout, not output.
  sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' expected.txt > want.txt
  mapfile -t want_lines < want.txt
  mapfile -t got_lines < got.txt
  if [ "${#want_lines[@]}" -ne "${#got_lines[@]}" ]; then ok=0; fi
  for ((n = 0; ok && n < ${#want_lines[@]}; n++)); do
    matches "${got_lines[$n]}" "${want_lines[$n]}" || ok=0
  done
  if [ "$ok" = 1 ]; then pass "\$ $command"; else
    fail "\$ $command prints otherwise than the README says"
    diff want.txt got.txt | sed 's/^/  | /' | head -10
  fi
}

command=""
: > expected.txt
while IFS= read -r line || [ -n "$line" ]; do
  if [[ "$line" == '$ '* ]]; then
    [ -n "$command" ] && run_one "$command"
    command="${line#\$ }"
    : > expected.txt
  else
    printf '%s\n' "$line" >> expected.txt
  fi
done < tour.txt
[ -n "$command" ] && run_one "$command"
finish
