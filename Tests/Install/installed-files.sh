#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs from it: the
# program, a valid launcher entry naming Harlune's icon and its window class, and the icon as
# SVG and as PNG at every size a panel may ask for.
#
# Usage: installed-files.sh CMAKE BUILD_DIR SOURCE_DIR SIDE...
# The sides are the build's list of icon sides (HARLUNE_ICON_SIDES).
set -euo pipefail

cmake=$1 build=$2 source=$3
shift 3
[ $# -gt 0 ] || { echo "usage: installed-files.sh CMAKE BUILD_DIR SOURCE_DIR SIDE..." >&2; exit 2; }
prefix=$(mktemp -d /tmp/harlune-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/harlune" ] || fail "bin/harlune is missing or not executable"

entry="$prefix/share/applications/harlune.desktop"
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || fail "harlune.desktop is not valid"
  grep -qx 'Icon=harlune' "$entry" || fail "harlune.desktop does not name the icon harlune"
  grep -qx 'Exec=harlune' "$entry" || fail "harlune.desktop does not start harlune"
  # Qt names the window class after the application name.
  grep -qx 'StartupWMClass=Harlune' "$entry" || fail "harlune.desktop does not name the window class Harlune"
else
  fail "share/applications/harlune.desktop is missing"
fi

icons="$prefix/share/icons/hicolor"
cmp -s "$source/Sources/Resources/harlune.svg" "$icons/scalable/apps/harlune.svg" ||
  fail "scalable/apps/harlune.svg is missing or not the application's icon"

png_size() { # width x height from a PNG's header, or nothing when the file is no PNG
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 0
  local w h
  w=$(od -An -tu4 --endian=big -j16 -N4 "$1" | tr -d ' ')
  h=$(od -An -tu4 --endian=big -j20 -N4 "$1" | tr -d ' ')
  echo "${w}x${h}"
}
for side in "$@"; do
  png="$icons/${side}x${side}/apps/harlune.png"
  if [ -f "$png" ]; then
    size=$(png_size "$png")
    [ "$size" = "${side}x${side}" ] || fail "${side}x${side}/apps/harlune.png is ${size:-no PNG}"
  else
    fail "${side}x${side}/apps/harlune.png is missing"
  fi
done

[ $failures -eq 0 ] || exit 1
echo "PASS"
