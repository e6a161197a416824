# Shared by the GIMP tests: args are the gemimg binary, the source directory
# and the build tree. GIMP runs headless (gimp-console-2.10 -i) in a
# throw-away profile: GIMP2_DIRECTORY is a folder of the test's own, whose
# gimprc puts the plug-in's folder on the plug-in path. The plug-in is the
# file the gemimg-gimp package holds (desktop/make_gimp_deb.sh, unpacked),
# or the build's own where the package cannot be made here.
BUILD="$(cd "$3" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/common.bash"
CORPUS="${GEMIMG_CORPUS_DIR:-$SRC/../shared/corpus/real}"
[ -n "${GIMP_NOT_NEEDED:-}" ] || need gimp-console-2.10
BUILT_PLUGIN="$BUILD/gimp-plug-ins/file-gem-img/file-gem-img"
[ -x "$BUILT_PLUGIN" ] || skip "the build made no GIMP plug-in (libgimp2.0-dev missing when it was configured)"

# The plug-in's folder, from the package where it can be made.
PLUGIN_DIR=""
if have dpkg-deb && have dpkg-shlibdeps && have dpkg-parsechangelog &&
  deb="$(bash "$SRC/desktop/make_gimp_deb.sh" "$BUILD" "$WORK/deb" 2>"$WORK/make_gimp_deb.err")"; then
  dpkg-deb -x "$deb" "$WORK/pkg"
  PLUGIN_DIR="$(dirname "$(dirname "$(find "$WORK/pkg" -name file-gem-img -type f -print -quit)")")"
  echo "plug-in: the package's ($(basename "$deb"))"
else
  PLUGIN_DIR="$(dirname "$(dirname "$BUILT_PLUGIN")")"
  echo "plug-in: the build's (the package could not be made here)"
  [ -s "$WORK/make_gimp_deb.err" ] && sed 's/^/  | /' "$WORK/make_gimp_deb.err"
fi

export GIMP2_DIRECTORY="$WORK/profile"
mkdir -p "$GIMP2_DIRECTORY"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets,mypaint-brushes,plug-ins,scripts}
cat > "$GIMP2_DIRECTORY/gimprc" <<GIMPRC
(plug-in-path "$PLUGIN_DIR:\${gimp_plug_in_dir}/plug-ins")
GIMPRC
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_DATA_HOME="$WORK/data"

# run_gimp SCRIPT.scm [COMMAND...]: one GIMP, which loads the script, then
# runs each further batch command on its own (a failing one does not stop
# the rest), then quits. Its output is in gimp.out.
run_gimp() {
  local script="$1"; shift
  local batch=(-b "(load \"$script\")")
  local command
  for command in "$@"; do batch+=(-b "$command"); done
  gimp-console-2.10 -i -d -f "${batch[@]}" -b '(gimp-quit 0)' >gimp.out 2>&1 </dev/null
}

# same_pixels A B DESCRIPTION: two netpbm files of the same pixels (headers
# and comments aside).
same_pixels() {
  if [ ! -s "$1" ] || [ ! -s "$2" ]; then fail "$3: $( [ -s "$1" ] || echo "$1 " )$( [ -s "$2" ] || echo "$2 " )missing"; return; fi
  if cmp -s <(pamtopnm <"$1" 2>/dev/null | ppmtoppm 2>/dev/null) <(pamtopnm <"$2" 2>/dev/null | ppmtoppm 2>/dev/null); then
    pass "$3"
  else
    fail "$3: $1 and $2 hold different pixels"
  fi
}
