#!/usr/bin/env bash
# Sets a Debian 12 machine up for this project, builds it, then runs the
# tests or the demo.
#
#   ./build.sh test [--sanitize]   build and run the whole test suite
#   ./build.sh demo                build and run the demo host
#   ./build.sh bench               build in Release and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

usage() {
    sed -n '2,8s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

COMMAND=${1:-}
[ -n "$COMMAND" ] || usage
shift
SANITIZE=0
for arg in "$@"; do
    case $arg in
        --sanitize) SANITIZE=1 ;;
        *) usage ;;
    esac
done

PACKAGES=(
    cmake g++ make pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5sql5-psql
    liblog4cplus-dev libsodium-dev libboost-dev
    postgresql xvfb xauth fonts-wqy-microhei
    libbenchmark-dev
)

install_missing() {
    local missing=()
    for pkg in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    local dir=$1 type=$2
    shift 2
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}

run_tests() {
    local dir=build
    local flags=()
    if [ "$SANITIZE" -eq 1 ]; then
        dir=build-asan
        flags=(-DBI_SANITIZE=ON)
        export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    fi
    configure_and_build "$dir" Debug "${flags[@]}"

    PGTEST_DIR=$(mktemp -d /tmp/bi-pgtest.XXXXXX)
    trap '"$ROOT/tools/pgtest.sh" stop "$PGTEST_DIR"' EXIT
    "$ROOT/tools/pgtest.sh" start "$PGTEST_DIR"
    export BI_TEST_PG_CONF=$PGTEST_DIR/connection.ini

    (cd "$dir" && ctest --output-on-failure --parallel "$(nproc)")
}

run_demo() {
    configure_and_build build RelWithDebInfo
    mkdir -p build/demo
    if [ -n "${DISPLAY:-}" ]; then
        build/bin/bihost
    else
        QT_QPA_PLATFORM=offscreen build/bin/bihost --screenshot build/demo/panel.png
        echo "Screenshot: $ROOT/build/demo/panel.png"
    fi
}

# Figures beside their baselines, as a table and as
# build-release/bench/results.json. A benchmark that fails is reported and
# the others still run: benchmarks never fail the command.
run_bench() {
    local dir=build-release
    configure_and_build "$dir" Release -DBI_BUILD_TESTS=OFF
    local figures=$dir/bench/figures
    rm -rf "$figures"
    mkdir -p "$figures"
    local program
    for program in load memory; do
        echo "bench: $program"
        "$dir/bin/bench_$program" --out "$figures/$program.json" \
            || echo "bench: $program failed, its figures are incomplete" >&2
    done
    "$dir/bin/bench_report" "$figures" "$dir/bench/results.json"
}

install_missing
case $COMMAND in
    test) run_tests ;;
    demo) run_demo ;;
    bench) run_bench ;;
    *) usage ;;
esac
