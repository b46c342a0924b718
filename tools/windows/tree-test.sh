#!/usr/bin/env bash
# Unpacks the station's ZIP (tools/windows/deploy.sh) into a folder whose
# path holds a blank and a Chinese character, and runs it there under Wine
# with no DLL folder but its own: permctl.exe makes the store and a user,
# bihost.exe logs the user in by password from a scenario and takes a
# screenshot, which is checked to be a PNG of the panel's size. Then
# permd.exe runs as a service of Wine's Service Control Manager (sc create,
# net start), bihost.exe logs in through it, and again with the daemon's
# account set to another, which its client refuses; net stop ends it.
#
#   tools/windows/tree-test.sh ZIP
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] && [ -f "$1" ] || { sed -n '11,11s/^# \{0,1\}//p' "$0" >&2; exit 2; }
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

# bihost.exe logs operator in from a scenario; prints its transcript.
login() {
    printf 'login operator 1 30 stdin\nquit\n' >"$DIR/login 站.txt"
    printf '%s\n' "$PASSWORD" | QT_QPA_PLATFORM=offscreen run bihost --script "$DIR/login 站.txt"
}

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

# permd.exe as a Windows service, the station's settings in daemon mode:
# Wine runs every program as one user, which the daemon's account names.
SERVICE=biwidget-permd-tree-$$
ACCOUNT=$("$HERE/wine-run.sh" cmd /c echo %USERNAME% | tr -d '\r\n')
SETTINGS=$TREE/etc/settings.ini
sed -i "s/^\[perm_mng\]\$/[perm_mng]\ntransport=daemon\ndaemon_socket=$SERVICE\ndaemon_account=$ACCOUNT/;
        s/^\[permd\]\$/[permd]\nstation_group=Users/" "$SETTINGS"
# Wine's drive Z: is the Unix root.
PERMD="Z:$(tr / '\\' <<<"$TREE/bin/permd.exe")"
"$HERE/wine-run.sh" sc create "$SERVICE" binpath= "\"$PERMD\" --service" >/dev/null
trap '"$HERE/wine-run.sh" net stop "$SERVICE" >/dev/null 2>&1 || true
      "$HERE/wine-run.sh" sc delete "$SERVICE" >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
"$HERE/wine-run.sh" net start "$SERVICE" >/dev/null || fail "net start $SERVICE failed"
state() { "$HERE/wine-run.sh" sc query "$SERVICE" | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
[ "$(state)" = RUNNING ] || fail "the service is $(state), not RUNNING"
OUT=$(login) || fail "bihost.exe failed through the service: $OUT"
grep -q '"event":"login".*"success":true' <<<"$OUT" || fail "no login through the service: $OUT"
# Served by another account than the daemon's: the client sends nothing.
sed -i "s/^daemon_account=.*/daemon_account=S-1-5-18/" "$SETTINGS"
OUT=$(login) || fail "bihost.exe failed: $OUT"
grep -q '"event":"login".*"success":false' <<<"$OUT" || fail "a login through a pipe of another account: $OUT"
grep -aq "is refused: it is served by .*not by the daemon's account S-1-5-18; nothing was sent" "$TREE/log/station.log" \
    || fail "no refusal in the station log"
"$HERE/wine-run.sh" net stop "$SERVICE" >/dev/null || fail "net stop $SERVICE failed"
[ "$(state)" = STOPPED ] || fail "the service is $(state) after net stop"
EXIT_CODE=$("$HERE/wine-run.sh" sc query "$SERVICE" | tr -d '\r' | sed -n 's/^ *SERVICE_EXIT_CODE *: *\([0-9]*\).*/\1/p')
[ "$EXIT_CODE" = 0 ] || fail "the service stopped with exit code $EXIT_CODE"
echo "tree-test: permd.exe ran as the service $SERVICE: login through it, refused under another account, stopped"
