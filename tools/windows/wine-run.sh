#!/usr/bin/env bash
# Runs a program of the Windows build under Wine; Wine's quirks are handled
# here, in one place, not in each test.
#
#   tools/windows/wine-run.sh PROGRAM.exe [ARGUMENT...]
#   tools/windows/wine-run.sh --start     a persistent wineserver, before ctest
#   tools/windows/wine-run.sh --stop      ends it and the prefix's programs
#   tools/windows/wine-run.sh --tty PROGRAM.exe [ARGUMENT...]
#                                         the same on a pseudo terminal of its
#                                         own: Wine gives a console with input
#                                         modes only on a terminal
#
# The Wine prefix is BI_WINEPREFIX (default: wineprefix in the Windows cache,
# ~/.cache/biwidget/windows), made on first use. BI_WINE_DLL_PATH holds the
# Unix folders, colon-separated, where the program's DLLs are found.
set -euo pipefail
CACHE=${BI_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/biwidget/windows}
export WINEPREFIX=${BI_WINEPREFIX:-$CACHE/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine takes the Windows locale, and with it the ANSI code page, from the
# Unix locale: a Chinese station's (zh-CN, code page 936, GBK), compiled
# once into the cache so that the machine's locales stay as they are;
# without it Wine runs en-US with 1252, and a locale glibc does not have
# leaves Wine no way to name non-ASCII files.
LOCALE=zh_CN.UTF-8
export LOCPATH=$CACHE/locale
if [ ! -d "$LOCPATH/$LOCALE" ]; then
    mkdir -p "$LOCPATH"
    localedef -i zh_CN -f UTF-8 "$LOCPATH/$LOCALE.part" 2>/dev/null || true
    [ -d "$LOCPATH/$LOCALE" ] || mv "$LOCPATH/$LOCALE.part" "$LOCPATH/$LOCALE"
fi
# Set for Wine alone: this shell's own locale stays as it is.
WINE=(env LC_ALL="$LOCALE" wine)
# No prompts to install Wine's .NET and HTML engines.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# A prefix made once; parallel tests wait for the first to make it.
ensure_prefix() {
    [ -f "$WINEPREFIX/.made" ] && return
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.made" ]; then
            wineboot -i >/dev/null 2>&1
            wineserver -w
            touch "$WINEPREFIX/.made"
        fi
    ) 9>"$WINEPREFIX.lock"
}

case ${1:-} in
    "") sed -n '5,10s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    # ctest waits for the end of every process that holds a test's output,
    # Wine's services among them: they start here once, on no test's
    # output, and a persistent wineserver keeps them for the tests.
    --start)
        ensure_prefix
        # A server that runs already (an earlier --start) is kept.
        wineserver -p 2>/dev/null || true
        "${WINE[@]}" cmd /c exit </dev/null >/dev/null 2>&1
        # Wine's desktop (explorer /desktop) starts with the first program
        # that needs it and ends a while after the last: one started by a
        # test holds that test's output, and ctest waits for it. A program
        # waiting on an empty pipe keeps it for the whole run; the server's
        # end ends it.
        hold=$WINEPREFIX.desktop-hold
        [ -p "$hold" ] || mkfifo "$hold"
        "${WINE[@]}" cmd /c pause 0<>"$hold" >/dev/null 2>&1 &
        exit 0 ;;
    --stop) wineserver -k 2>/dev/null || true; exit 0 ;;
    --tty)
        shift
        exec script -qefc "$(printf '%q ' "$0" "$@")" /dev/null ;;
esac

ensure_prefix
# Wine hands the host's QT_* variables to Windows programs only under the
# name WINEQT_*, so that a Linux Qt's settings do not reach a Windows Qt.
while IFS= read -r name; do
    export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
# QtTest and qDebug write to the debugger's channel otherwise.
export WINEQT_FORCE_STDERR_LOGGING=1

# The DLL folders as Windows paths on Wine's Z: drive, the root.
if [ -n "${BI_WINE_DLL_PATH:-}" ]; then
    windows=
    IFS=: read -ra folders <<<"$BI_WINE_DLL_PATH"
    for folder in "${folders[@]}"; do
        windows+="${windows:+;}Z:${folder//\//\\}"
    done
    export WINEPATH=$windows
fi
exec "${WINE[@]}" "$@"
