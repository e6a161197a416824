#!/usr/bin/env bash
# The layout of every C and C++ file of the project, as .clang-format
# describes it:
#   format.sh check [SOURCE_DIR]   lists the files clang-format would change
#                                  and fails if there is one (the format test)
#   format.sh apply [SOURCE_DIR]   lays them out in place (./run format)
#   format.sh list [SOURCE_DIR]    the files, one a line
# The files are the sources of codec, src, compat, host, desktop, tests, bench
# and res; kept fuzz inputs are data and build trees are not ours. The layout
# is that of clang-format 14 (another version lays some lines out
# differently): CLANG_FORMAT names the program, otherwise clang-format-14 or
# clang-format. check exits 77 (skipped) without clang-format 14.
set -uo pipefail
action="${1:-}"
src="$(cd "${2:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)" || exit 2
PINNED_MAJOR=14

files() {
  local dirs=() d
  for d in codec src compat host desktop gimp tests bench res; do
    [ -d "$src/$d" ] && dirs+=("$src/$d")
  done
  find "${dirs[@]}" -type d \( -path "$src/tests/fuzz/regressions" -o -path "$src/tests/fuzz/seeds" \
    -o -path "$src/tests/fuzz/crashes" -o -name '.*' \) -prune -o \
    -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) \
    -print | LC_ALL=C sort
}

clang_format() {
  local tool="${CLANG_FORMAT:-}"
  if [ -z "$tool" ]; then
    for tool in clang-format-$PINNED_MAJOR clang-format ""; do
      [ -n "$tool" ] && command -v "$tool" >/dev/null && break
    done
  fi
  [ -n "$tool" ] && command -v "$tool" >/dev/null || {
    echo "format.sh: clang-format is not installed (./run setup installs it)" >&2; return 77; }
  local version
  version="$("$tool" --version | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')"
  if [ "$version" != "$PINNED_MAJOR" ]; then
    echo "format.sh: $tool is version ${version:-unknown}; the layout is clang-format" \
         "$PINNED_MAJOR's (set CLANG_FORMAT to it)" >&2
    return 77
  fi
  echo "$tool"
}

case "$action" in
  list) files ;;
  check)
    tool="$(clang_format)" || { status=$?; [ $status = 77 ] && echo "skipped"; exit $status; }
    mapfile -t all < <(files)
    # One file a call, so that every file that would change is named.
    mapfile -t changed < <(printf '%s\0' "${all[@]}" | xargs -0 -n 16 -P 4 sh -c \
      'for f; do "$0" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$tool" |
      sed "s|^$src/||" | LC_ALL=C sort)
    if [ ${#changed[@]} -eq 0 ]; then
      echo "format: all ${#all[@]} files laid out as .clang-format says"
      exit 0
    fi
    printf 'would change: %s\n' "${changed[@]}"
    echo "format: clang-format would change ${#changed[@]} of ${#all[@]} files;" \
         "./run format lays them out (diff for one: $tool FILE | diff FILE -)"
    exit 1
    ;;
  apply)
    tool="$(clang_format)" || exit 1
    mapfile -t all < <(files)
    before="$(cat "${all[@]}" | cksum)"
    "$tool" -i "${all[@]}" || exit 1
    # Laid out once is laid out: a second pass changes nothing.
    "$tool" --dry-run -Werror "${all[@]}" >/dev/null 2>&1 ||
      { echo "format: a second pass of $tool would change some file" >&2; exit 1; }
    if [ "$(cat "${all[@]}" | cksum)" = "$before" ]; then
      echo "format: all ${#all[@]} files were laid out already"
    else
      echo "format: ${#all[@]} files laid out (git diff shows what changed)"
    fi
    ;;
  *) echo "usage: format.sh check|apply|list [SOURCE_DIR]" >&2; exit 2 ;;
esac
