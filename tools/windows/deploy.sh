#!/usr/bin/env bash
# Makes the Windows station's tree and its ZIP from a Windows build: the
# installed product home (all but the development files), Qt's plugins for
# the Qt modules the programs import, and every DLL that the programs,
# libraries and plugins import, found by walking their import tables, as
# windeployqt does, not by a list. DLLs found in none of the build's runtime
# folders are the system's; they are listed at the end.
#
#   tools/windows/deploy.sh BUILD TREE [ZIP]
set -euo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || { sed -n '9,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
TREE=$2
ZIP=${3:-}
OBJDUMP=x86_64-w64-mingw32-objdump
RUNTIME=$BUILD/windows-runtime.txt
[ -f "$RUNTIME" ] || { echo "deploy: $RUNTIME is missing: not a Windows build" >&2; exit 1; }
mapfile -t DLL_DIRS < <(awk '$1 == "dll" { sub(/^dll /, ""); print }' "$RUNTIME")
QT_PLUGINS=$(awk '$1 == "qtplugins" { sub(/^qtplugins /, ""); print }' "$RUNTIME")

rm -rf "$TREE"
# Every component but the development files.
for component in $(find "$BUILD" -name cmake_install.cmake -exec grep -ho 'COMPONENT STREQUAL "[^"]*"' {} + \
    | cut -d'"' -f2 | sort -u); do
    [ "$component" = dev ] && continue
    cmake --install "$BUILD" --prefix "$TREE" --component "$component" >/dev/null
done
TREE=$(cd "$TREE" && pwd)
BIN=$TREE/bin

imports() {
    "$OBJDUMP" -p "$1" | awk '/DLL Name:/ { print $3 }'
}

# Qt's plugins by the Qt modules imported, as windeployqt maps them.
plugin_folders() {
    case ${1,,} in
        qt5gui.dll) echo platforms imageformats ;;
        qt5widgets.dll) echo styles ;;
        qt5sql.dll) echo sqldrivers ;;
    esac
}

find_dll() {
    local folder
    for folder in "${DLL_DIRS[@]}"; do
        local match
        match=$(find "$folder" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        if [ -n "$match" ]; then
            echo "$match"
            return
        fi
    done
}

declare -A seen=() system=() plugins=()
queue=()
while IFS= read -r -d '' file; do
    queue+=("$file")
    seen[$(basename "${file,,}")]=1
done < <(find "$TREE" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $(imports "$file"); do
        key=${dll,,}
        for folder in $(plugin_folders "$key" || true); do
            [ -n "${plugins[$folder]:-}" ] && continue
            plugins[$folder]=1
            mkdir -p "$BIN/$folder"
            for plugin in "$QT_PLUGINS/$folder"/*.dll; do
                [ -f "$plugin" ] || continue
                cp "$plugin" "$BIN/$folder/"
                queue+=("$BIN/$folder/$(basename "$plugin")")
            done
        done
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        found=$(find_dll "$dll")
        if [ -z "$found" ]; then
            system[$dll]=1
            continue
        fi
        cp "$found" "$BIN/"
        queue+=("$BIN/$(basename "$found")")
    done
done
# Qt looks for its plugins beside the programs, not where it was built.
printf '[Paths]\nPrefix=.\nPlugins=.\n' >"$BIN/qt.conf"
echo "deploy: $TREE; the system's DLLs: $(printf '%s\n' "${!system[@]}" | sort -f | tr '\n' ' ')"

if [ -n "$ZIP" ]; then
    rm -f "$ZIP"
    ZIP=$(cd "$(dirname "$ZIP")" && pwd)/$(basename "$ZIP")
    (cd "$(dirname "$TREE")" && cmake -E tar cf "$ZIP" --format=zip "$(basename "$TREE")")
    echo "deploy: $ZIP"
fi
