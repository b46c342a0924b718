#!/bin/bash
# tools/fetch-face-models.sh as root under umask 027, with apt-get replaced
# by a stand-in that serves archives made here from the build's model files
# (their owner uid 1000, as Debian's tarballs have) and that, while the
# script downloads, tries as the user nobody to plant a link in the script's
# work folder, pointing at a folder of root's. Checked: the link could not
# be planted and root's folder stays empty; the models are 0644 in a folder
# 0755; the cache holds nothing of uid 1000; the script prints one line; a
# second run repairs the modes of a correct copy.
#
#   check-fetch-script.sh SCRIPT MODELS_DIR
# Exit 77: cannot run here (not root, no user nobody, no model files).
set -euo pipefail
SCRIPT=$1
MODELS=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
getent passwd nobody >/dev/null || { echo "no user nobody"; exit 77; }
[ -f "$MODELS/dlib_face_recognition_resnet_model_v1.dat" ] || { echo "no model files in $MODELS"; exit 77; }

T=$(mktemp -d /tmp/check-fetch.XXXXXX)
trap 'rm -rf "$T"' EXIT
# Others pass through to the folders below, as they pass through /.
chmod 0755 "$T"
fail() { echo "FAILED: $*" >&2; exit 1; }

# The archives, as Debian's dlib source package holds them.
mkdir -p "$T/src/dlib-models" "$T/src/dlib-19/examples/johns/A_B" "$T/src/dlib-19/examples/faces" "$T/archives"
cp "$MODELS"/*.dat "$T/src/dlib-models/"
bzip2 "$T/src/dlib-models/"*.dat
echo photo >"$T/src/dlib-19/examples/johns/A_B/1.jpg"
echo photo >"$T/src/dlib-19/examples/faces/2.jpg"
tar -C "$T/src" --owner=1000 --group=1000 -czf "$T/archives/dlib_19.orig-models.tar.gz" dlib-models
tar -C "$T/src" --owner=1000 --group=1000 -czf "$T/archives/dlib_19.orig.tar.gz" dlib-19

# Open for everyone, as /tmp is; root's folder is where a planted link leads.
mkdir -m 1777 "$T/tmp"
mkdir -m 0700 "$T/roots-folder"
mkdir "$T/bin"
cat >"$T/bin/apt-get" <<STANDIN
#!/bin/sh
for work in "$T"/tmp/fetch-face-models.*; do
    [ -d "\$work" ] || continue
    runuser -u nobody -- ln -s "$T/roots-folder" "\$work/models" 2>/dev/null && echo planted >"$T/planted"
done
case " \$* " in
    *" source "*) cp "$T"/archives/*.tar.gz . ;;
esac
STANDIN
chmod 0755 "$T/bin/apt-get"

run() {
    (umask 027; env PATH="$T/bin:$PATH" TMPDIR="$T/tmp" XDG_CACHE_HOME="$T/cache" \
        "$SCRIPT" --examples "$T/examples" "$T/dest") >"$T/out" 2>"$T/err" \
        || { cat "$T/out" "$T/err" >&2; fail "the script failed"; }
}

run
[ ! -e "$T/planted" ] || fail "nobody planted a link in the script's work folder"
[ -z "$(ls -A "$T/roots-folder")" ] || fail "root's folder got: $(ls -A "$T/roots-folder")"
[ "$(wc -l <"$T/out")" -eq 1 ] && [ ! -s "$T/err" ] || { cat "$T/out" "$T/err" >&2; fail "not one line of output"; }
grep -q "downloaded" "$T/out" || fail "not downloaded: $(cat "$T/out")"
[ "$(stat -c %a "$T/dest")" = 755 ] || fail "models folder $(stat -c %a "$T/dest")"
for f in "$T"/dest/*.dat; do
    [ "$(stat -c %a "$f")" = 644 ] || fail "$f is $(stat -c %a "$f")"
done
[ -z "$(find "$T/cache" "$T/examples" -uid 1000)" ] || fail "the archive's owner in: $(find "$T/cache" "$T/examples" -uid 1000)"
[ -z "$(find "$T/examples" ! -perm -0444)" ] || fail "unreadable examples: $(find "$T/examples" ! -perm -0444)"
[ -z "$(ls -d "$T"/tmp/* 2>/dev/null)" ] || fail "left behind: $(ls -d "$T"/tmp/*)"

# A correct copy with modes that the station's accounts cannot read.
chmod 0600 "$T"/dest/*.dat
chmod 0700 "$T/dest"
run
grep -q "already there" "$T/out" || fail "second run: $(cat "$T/out")"
[ "$(stat -c %a "$T/dest")" = 755 ] || fail "models folder not repaired: $(stat -c %a "$T/dest")"
for f in "$T"/dest/*.dat; do
    [ "$(stat -c %a "$f")" = 644 ] || fail "$f not repaired: $(stat -c %a "$f")"
done
echo "fetch script: modes, private work folder, one line: passed"
