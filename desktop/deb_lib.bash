# What the two package scripts (make_deb.sh, make_gimp_deb.sh) share, sourced
# by each: their arguments, the tools they need, one version and one date.
#
#   deb_begin PROGRAM BUILD_DIR OUT_DIR TOOL...
#
# sets BUILD, OUT, HERE (desktop/), MAINTAINER, version, arch and
# SOURCE_DATE_EPOCH, and defines die.

deb_begin() {
  DEB_PROGRAM="$1"
  BUILD="$(cd "$2" && pwd)"
  mkdir -p "$3"
  OUT="$(cd "$3" && pwd)"
  shift 3
  HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  MAINTAINER="${DEB_MAINTAINER:-GEM IMG plug-in developers <gemimg@example.org>}"
  local tool
  for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog strip gzip "$@"; do
    command -v "$tool" >/dev/null || die "$tool is missing (./run setup installs it)"
  done

  # One version: the project's, which the changelog must have caught up with.
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
  [ -n "$version" ] || die "$BUILD is not a configured build tree"
  local logged
  logged="$(dpkg-parsechangelog -l "$HERE/deb/changelog" -S Version)"
  [ "$logged" = "$version" ] ||
    die "the project is at $version but desktop/deb/changelog's last entry is $logged"
  arch="$(dpkg --print-architecture)"
  # Files dated by the changelog entry, so that two runs make the same package.
  SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$HERE/deb/changelog" -S Timestamp)"
  export SOURCE_DATE_EPOCH
}

die() { echo "$DEB_PROGRAM: $*" >&2; exit 1; }
