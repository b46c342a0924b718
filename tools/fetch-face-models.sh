#!/usr/bin/env bash
# Installs the face engine's model files, and dlib's example photos that the
# face tests and benchmark read, from Debian's dlib source package.
#
#   tools/fetch-face-models.sh [--examples DIR] DEST
#
# DEST receives dlib_face_recognition_resnet_model_v1.dat and
# shape_predictor_5_face_landmarks.dat, each checked against the SHA-256 in
# tools/face-models.sha256; DIR receives the photos (johns/, faces/). Both
# come from a cache (XDG_CACHE_HOME, default ~/.cache, under biwidget/), so
# the source package is downloaded once per machine, not per build folder.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# Beside the script in the source and in an installed tree; in the product
# home /usr/share/biwidget when installed from the Debian packages, which
# keep the script in /usr/libexec/biwidget.
SUMS=$HERE/face-models.sha256
[ -f "$SUMS" ] || SUMS=$HERE/../../share/biwidget/face-models.sha256
[ -f "$SUMS" ] || { echo "fetch-face-models: no face-models.sha256 beside $0 or in ${HERE%/*/*}/share/biwidget" >&2; exit 1; }
SUMS=$(cd "$(dirname "$SUMS")" && pwd)/face-models.sha256
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/biwidget/dlib-face
MODELS=(dlib_face_recognition_resnet_model_v1.dat shape_predictor_5_face_landmarks.dat)

usage() {
    sed -n '5,6s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

EXAMPLES=
DEST=
while [ $# -gt 0 ]; do
    case $1 in
        --examples) [ $# -ge 2 ] || usage; EXAMPLES=$2; shift 2 ;;
        -*) usage ;;
        *) [ -z "$DEST" ] || usage; DEST=$1; shift ;;
    esac
done
[ -n "$DEST" ] || usage

# The checksum lines of the files this script installs (the sums file also
# holds the one of Debian's 68-point model, which libdlib-data installs).
model_sums() {
    local name
    for name in "${MODELS[@]}"; do
        grep "  $name\$" "$SUMS"
    done
}

# True when every model file in folder $1 has its committed checksum.
models_ok() {
    [ -d "$1" ] && (cd "$1" && model_sums | sha256sum --check --status 2>/dev/null)
}

cached() {
    models_ok "$CACHE/models" && [ -d "$CACHE/examples/johns" ] && [ -d "$CACHE/examples/faces" ]
}

# apt-get with a sources list of our own when the machine has no deb-src
# entry: the deb-src twin of its first Debian archive entry, with lists kept
# in the work folder, so the machine's apt set-up is left as it was.
apt_source() {
    local work=$1
    # The machine's own deb-src entries serve when their lists are there.
    if grep -rqsE '^\s*(deb-src\s|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ \
        && (cd "$work" && apt-get source --download-only -q dlib); then
        return
    fi
    # The first archive entry that is not the security archive: deb822
    # stanzas first, each file's last stanza ended by the file's end, then
    # one-line entries (a bare root has only those), with their signed-by.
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
    [ -n "$entry" ] || { echo "fetch-face-models: no Debian archive entry in /etc/apt to take the source from" >&2; exit 1; }
    local uri suite keys
    IFS='|' read -r uri suite keys <<<"$entry"
    mkdir -p "$work/lists/partial" "$work/apt-cache/archives/partial"
    {
        echo "Types: deb-src"
        echo "URIs: $uri"
        echo "Suites: $suite"
        echo "Components: main"
        [ -z "$keys" ] || echo "Signed-By: $keys"
    } >"$work/source.sources"
    local opts=(-o "Dir::Etc::SourceList=$work/source.sources" -o Dir::Etc::SourceParts=/dev/null
                -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/apt-cache")
    apt-get "${opts[@]}" update -q >/dev/null
    (cd "$work" && apt-get "${opts[@]}" source --download-only -q dlib)
}

# The model files out of the models tarball, in one pass over it; the
# archive may hold them bz2-compressed.
extract_models() {
    local tarball=$1 into=$2 patterns=() name
    for name in "${MODELS[@]}"; do
        patterns+=("*/$name" "*/$name.bz2")
    done
    tar -xf "$tarball" -C "$into" --strip-components=1 --wildcards --no-anchored "${patterns[@]}" 2>/dev/null || true
    for name in "${MODELS[@]}"; do
        [ ! -f "$into/$name.bz2" ] || bunzip2 -f "$into/$name.bz2"
        [ -f "$into/$name" ] || { echo "fetch-face-models: $name is not in $(basename "$tarball")" >&2; exit 1; }
    done
}

WORK=
fetch() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/fetch-face-models.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
    # apt's download user reads and writes here.
    chmod 0777 "$WORK"
    local work=$WORK
    echo "fetch-face-models: downloading Debian's dlib source package (once per machine)"
    apt_source "$work"
    local models source
    models=$(ls "$work"/dlib_*.orig-*models*.tar.* 2>/dev/null | head -n1)
    source=$(ls "$work"/dlib_*.orig.tar.* 2>/dev/null | head -n1)
    [ -n "$models" ] && [ -n "$source" ] \
        || { echo "fetch-face-models: the dlib source package has no models tarball" >&2; exit 1; }
    mkdir -p "$work/models" "$work/examples"
    extract_models "$models" "$work/models"
    models_ok "$work/models" || {
        echo "fetch-face-models: the downloaded model files do not match $SUMS:" >&2
        (cd "$work/models" && model_sums | sha256sum --check) >&2 || true
        exit 1
    }
    tar -xf "$source" -C "$work/examples" --strip-components=2 --wildcards \
        '*/examples/johns' '*/examples/faces/*.jpg'
    rm -rf "$CACHE"
    mkdir -p "$(dirname "$CACHE")"
    mkdir "$CACHE"
    mv "$work/models" "$work/examples" "$CACHE/"
}

cached || fetch
mkdir -p "$DEST"
models_ok "$DEST" || cp "${MODELS[@]/#/$CACHE/models/}" "$DEST/"
if [ -n "$EXAMPLES" ] && [ ! -d "$EXAMPLES/johns" ]; then
    mkdir -p "$EXAMPLES"
    cp -R "$CACHE/examples/johns" "$CACHE/examples/faces" "$EXAMPLES/"
fi
