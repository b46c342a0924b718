#!/usr/bin/env bash
# Downloads and unpacks Debian source packages by name, with Debian's
# patches applied, for the Windows cross-build.
#
#   tools/windows/debian-source.sh DEST PACKAGE...
#
# Each PACKAGE ends up unpacked in DEST/PACKAGE. When the machine has no
# deb-src entry, the sources list is the deb-src twin of its first Debian
# archive entry, with apt's lists kept in DEST, so the machine's apt set-up
# is left as it was.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '5,5s/^# \{0,1\}//p' "$0" >&2; exit 2; }
DEST=$1
shift
mkdir -p "$DEST"
DEST=$(cd "$DEST" && pwd)

# The first archive entry that is not the security archive, as
# "uri|suite|keys": deb822 stanzas first, then one-line entries.
archive_entry() {
    local entry= files
    shopt -s nullglob
    files=(/etc/apt/sources.list.d/*.sources)
    [ ${#files[@]} -eq 0 ] || entry=$(awk '
        function stanza() {
            if (uri != "" && types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && uri !~ /security/ && enabled != "no") {
                print uri "|" suites "|" keys; found = 1; exit
            }
            uri = ""; suites = ""; keys = ""; types = ""; enabled = ""
        }
        FNR == 1            { stanza() }
        /^[[:space:]]*$/    { stanza(); next }
        /^Types:/           { types = $0 }
        /^URIs:/            { uri = $2 }
        /^Suites:/          { suites = $2 }
        /^Signed-By:/       { keys = $2 }
        /^Enabled:/         { enabled = $2 }
        END                 { if (!found) stanza() }
    ' "${files[@]}")
    files=(/etc/apt/sources.list.d/*.list)
    shopt -u nullglob
    [ ! -f /etc/apt/sources.list ] || files=(/etc/apt/sources.list "${files[@]}")
    [ -n "$entry" ] || [ ${#files[@]} -eq 0 ] || entry=$(awk '$1 == "deb" && $0 !~ /security/ {
            n = 2; keys = ""
            if ($2 ~ /^\[/) {
                for (; n <= NF; n++) {
                    if ($n ~ /^\[?signed-by=/) { keys = $n; sub(/^\[?signed-by=/, "", keys); sub(/\]$/, "", keys) }
                    if ($n ~ /\]$/) break
                }
                n++
            }
            print $n "|" $(n + 1) "|" keys; exit
        }' "${files[@]}")
    [ -n "$entry" ] || { echo "debian-source: no Debian archive entry in /etc/apt to take the sources from" >&2; exit 1; }
    echo "$entry"
}

WORK=$DEST/.apt
mkdir -p "$WORK/lists/partial" "$WORK/cache/archives/partial" "$WORK/download"
IFS='|' read -r uri suite keys <<<"$(archive_entry)"
{
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: main"
    [ -z "$keys" ] || echo "Signed-By: $keys"
} >"$WORK/source.sources"
OPTS=(-o "Dir::Etc::SourceList=$WORK/source.sources" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$WORK/lists" -o "Dir::Cache=$WORK/cache" -o APT::Sandbox::User=root)
apt-get "${OPTS[@]}" update -q >/dev/null
for pkg in "$@"; do
    [ -d "$DEST/$pkg" ] && continue
    rm -rf "$WORK/download"/*
    (cd "$WORK/download" && apt-get "${OPTS[@]}" source --download-only -q "$pkg")
    dsc=$(ls "$WORK/download"/*.dsc | head -n1)
    # dpkg-source applies Debian's patches while it unpacks.
    (cd "$WORK/download" && dpkg-source --no-check -x "$dsc" "$DEST/$pkg.part" >/dev/null)
    mv "$DEST/$pkg.part" "$DEST/$pkg"
done
