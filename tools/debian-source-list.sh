#!/usr/bin/env bash
# Prints an apt sources list (deb822) of Debian's source packages: the
# deb-src twin of the machine's first Debian archive entry that is not the
# security archive, with its Signed-By, for apt-get run with a list of its
# own, so that the machine's apt set-up is left as it was.
#
#   tools/debian-source-list.sh >FILE
#
# Used by fetch-face-models.sh and tools/windows/debian-source.sh.
set -euo pipefail
[ $# -eq 0 ] || { sed -n '7,7s/^# \{0,1\}//p' "$0" >&2; exit 2; }

# The entry as "uri|suite|keys": deb822 stanzas first, each file's last
# stanza ended by the file's end, then one-line entries (a bare root has
# only those), with their signed-by.
entry=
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
[ -n "$entry" ] || { echo "debian-source-list: no Debian archive entry in /etc/apt to take the sources from" >&2; exit 1; }

IFS='|' read -r uri suite keys <<<"$entry"
echo "Types: deb-src"
echo "URIs: $uri"
echo "Suites: $suite"
echo "Components: main"
[ -z "$keys" ] || echo "Signed-By: $keys"
