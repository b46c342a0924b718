#!/usr/bin/env bash
# Downloads and unpacks Debian source packages by name, with Debian's
# patches applied, for the Windows cross-build.
#
#   tools/windows/debian-source.sh DEST PACKAGE...
#
# Each PACKAGE ends up unpacked in DEST/PACKAGE. The sources list is the
# deb-src twin of the machine's first Debian archive entry
# (tools/debian-source-list.sh), with apt's lists kept in DEST, so the
# machine's apt set-up is left as it was.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '5,5s/^# \{0,1\}//p' "$0" >&2; exit 2; }
DEST=$1
shift
mkdir -p "$DEST"
DEST=$(cd "$DEST" && pwd)

WORK=$DEST/.apt
mkdir -p "$WORK/lists/partial" "$WORK/cache/archives/partial" "$WORK/download"
"$(dirname "$0")/../debian-source-list.sh" >"$WORK/source.sources"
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
