#!/usr/bin/env bash
# The Windows leg: cross-builds the project for Windows x86-64 in
# build-windows (the libraries first, once per machine, by build-deps.sh),
# runs its test suite under Wine through ctest, then makes the station's ZIP
# (deploy.sh) and runs its tree from an awkward path (tree-test.sh).
#
#   tools/windows/build-and-test.sh [--no-tests]
#
# BI_WINDOWS_JOBS (default 6) sets the parallel jobs; BI_WINDOWS_FACE_ENGINE=ON
# builds the face engine, faceterm and their tests as well. Tests that cannot
# hold under Wine skip with their reason; the count of skips ends the output.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
JOBS=${BI_WINDOWS_JOBS:-6}
BUILD=$ROOT/build-windows
RUN_TESTS=1
case ${1:-} in
    "") ;;
    --no-tests) RUN_TESTS=0 ;;
    *) sed -n '5,5s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac

PREFIXES=$("$HERE/build-deps.sh" | tail -n1)
# The face engine's prefix, when built, comes last.
IFS=';' read -r QT SODIUM LOG4CPLUS _ <<<"$PREFIXES"
CACHE=$(dirname "$QT")

# Boost is used for its headers only: the host's, alone in a folder, so that
# no other host header reaches the cross-compiler.
mkdir -p "$CACHE/boost/include"
ln -sfn /usr/include/boost "$CACHE/boost/include/boost"

# Libraries built anew live in new prefixes: the cache of the old ones goes.
if [ "$(cat "$BUILD/.prefixes" 2>/dev/null)" != "$PREFIXES" ]; then
    rm -f "$BUILD/CMakeCache.txt"
    mkdir -p "$BUILD"
    echo "$PREFIXES" >"$BUILD/.prefixes"
fi

# Only the cross-built libraries' pkg-config files; lrelease is the host's.
PKG_CONFIG_LIBDIR=$SODIUM/lib/pkgconfig cmake -S "$ROOT" -B "$BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$PREFIXES" \
    -DBoost_INCLUDE_DIR="$CACHE/boost/include" \
    -DQt5LinguistTools_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools \
    -DBI_FACE_ENGINE="${BI_WINDOWS_FACE_ENGINE:-OFF}" -DBI_BUILD_BENCH=OFF
cmake --build "$BUILD" --parallel "$JOBS"
[ "$RUN_TESTS" -eq 1 ] || exit 0
# The face tests' photos and models, as the Linux build has them.
if [ "${BI_WINDOWS_FACE_ENGINE:-OFF}" = ON ]; then
    "$ROOT/tools/fetch-face-models.sh" --examples "$BUILD/test-data/dlib-examples" "$BUILD/data/face-models"
fi

"$HERE/wine-run.sh" --start
trap '"$HERE/wine-run.sh" --stop' EXIT
status=0
(cd "$BUILD" && ctest --output-on-failure --parallel "$JOBS") || status=$?
# Each skipped test function, with its reason, from the full log ctest keeps.
LOG=$BUILD/Testing/Temporary/LastTest.log
skips=$(grep -c '^SKIP   :' "$LOG" || true)
grep '^SKIP   :' "$LOG" | sed 's/^/  /' || true
echo "windows: $skips test functions skipped under Wine (reasons above)"

ZIP=$BUILD/biwidget-$(sed -n 's/^project(BIWidget VERSION \([^ ]*\).*/\1/p' "$ROOT/CMakeLists.txt")-windows-x86_64.zip
"$HERE/deploy.sh" "$BUILD" "$BUILD/station/BIWidget" "$ZIP"
"$HERE/tree-test.sh" "$ZIP" || status=1
exit "$status"
