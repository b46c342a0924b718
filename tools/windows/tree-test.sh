#!/usr/bin/env bash
# Unpacks the station's ZIP (tools/windows/deploy.sh) into a folder whose
# path holds a blank and a Chinese character, and runs it there under Wine
# with no DLL folder but its own: permctl.exe makes the store and a user,
# bihost.exe logs the user in by password from a scenario and takes a
# screenshot, which is checked to be a PNG of the panel's size.
#
#   tools/windows/tree-test.sh ZIP
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] && [ -f "$1" ] || { sed -n '8,8s/^# \{0,1\}//p' "$0" >&2; exit 2; }
ZIP=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/bi-wintree.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
DIR="$WORK/Station 站"
mkdir -p "$DIR"
(cd "$DIR" && cmake -E tar xf "$ZIP")
TREE=$(find "$DIR" -mindepth 1 -maxdepth 1 -type d | head -n1)
unset BI_WINE_DLL_PATH TQM_PRODUCT_HOME
fail() { echo "tree-test: $*" >&2; exit 1; }

# Run from the tree's bin folder, as a shortcut of the station would.
run() {
    local program=$1
    shift
    (cd "$TREE/bin" && "$HERE/wine-run.sh" "./$program.exe" "$@")
}

PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
run permctl init
run permctl add-group 1 operators --permissions login
printf '%s\n' "$PASSWORD" | run permctl add-user operator --password-stdin
run permctl join operator 1

SHOT="$DIR/面板 shot.png"
printf 'login operator 1 30 stdin\nscreenshot %s\nquit\n' "$SHOT" >"$DIR/scenario 站.txt"
# No display here: Qt's offscreen platform, handed through by wine-run.sh.
OUT=$(printf '%s\n' "$PASSWORD" | QT_QPA_PLATFORM=offscreen run bihost --script "$DIR/scenario 站.txt") \
    || fail "bihost.exe failed: $OUT"
echo "$OUT"
grep -q '"event":"login".*"success":true' <<<"$OUT" || fail "no successful password login in bihost's transcript"
[ -f "$SHOT" ] || fail "no screenshot at $SHOT"
# The PNG signature, then the IHDR chunk's width and height.
[ "$(od -An -N8 -tx1 "$SHOT" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$SHOT is no PNG"
WIDTH=$(od -An -j16 -N4 -tu1 "$SHOT" | awk '{ print ($1 * 16777216) + ($2 * 65536) + ($3 * 256) + $4 }')
HEIGHT=$(od -An -j20 -N4 -tu1 "$SHOT" | awk '{ print ($1 * 16777216) + ($2 * 65536) + ($3 * 256) + $4 }')
[ "$WIDTH" -ge 200 ] && [ "$HEIGHT" -ge 100 ] || fail "the screenshot is ${WIDTH}x$HEIGHT, no panel"
echo "tree-test: the tree ran from $DIR: password login, screenshot ${WIDTH}x$HEIGHT"
