#!/usr/bin/env bash
# Sets a Debian 12 machine up for this project, builds it, then runs the
# tests or the demo.
#
#   ./build.sh test [--sanitize]   build and run the whole test suite, then
#                                  each fuzzer for a few seconds
#   ./build.sh demo                build and run the demo host
#   ./build.sh bench               build in Release and run the benchmarks
#   ./build.sh package             build in Release and make the Debian packages
#   ./build.sh package-test        make the packages and try them in a bare Debian 12 root
#   ./build.sh fuzz [SECONDS]      build the fuzzers and run each (default 60 s)
#   ./build.sh faults              build and run the fault suite with its long loops
#   ./build.sh windows             cross-build for Windows and run the tests under Wine
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

usage() {
    sed -n '2,13s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

COMMAND=${1:-}
[ -n "$COMMAND" ] || usage
shift
SANITIZE=0
FUZZ_SECONDS=60
for arg in "$@"; do
    case $COMMAND:$arg in
        test:--sanitize) SANITIZE=1 ;;
        fuzz:*[!0-9]* | fuzz: | fuzz:0) usage ;;
        fuzz:*) FUZZ_SECONDS=$arg ;;
        *) usage ;;
    esac
done
# Build and test jobs: one per core unless BI_JOBS says otherwise.
JOBS=${BI_JOBS:-$(nproc)}
# The test suite runs each fuzzer this long, on its corpus and beyond.
CI_FUZZ_SECONDS=5

PACKAGES=(
    cmake g++ make pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5sql5-psql
    qttools5-dev qttools5-dev-tools
    liblog4cplus-dev libsodium-dev libboost-dev
    postgresql xvfb xauth fonts-wqy-microhei
    libbenchmark-dev
    dpkg-dev lintian debootstrap systemd man-db
    libdlib-dev libdlib-data libopencv-dev libopencv-contrib-dev bzip2 libopenblas0-pthread
    libblas-dev liblapack-dev
    clang libclang-rt-14-dev
)
# The Windows leg's cross-compiler, Wine and what the libraries' sources
# need to build (tools/windows/).
WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 locales autoconf automake libtool tclsh
)

install_missing() {
    local missing=()
    for pkg in "${PACKAGES[@]}" "$@"; do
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
    cmake --build "$dir" --parallel "$JOBS"
    # The face engine's models into the build folder's product home, and the
    # photos the face tests and benchmark read; quick once they are cached.
    "$ROOT/tools/fetch-face-models.sh" --examples "$dir/test-data/dlib-examples" "$dir/data/face-models"
}

run_tests() {
    local dir=build
    local flags=()
    if [ "$SANITIZE" -eq 1 ]; then
        dir=build-asan
        flags=(-DBI_SANITIZE=ON)
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
        export LSAN_OPTIONS=suppressions=$ROOT/tests/lsan-suppressions.txt:print_suppressions=0
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    fi
    configure_and_build "$dir" Debug "${flags[@]}"

    PGTEST_DIR=$(mktemp -d /tmp/bi-pgtest.XXXXXX)
    trap '"$ROOT/tools/pgtest.sh" stop "$PGTEST_DIR"' EXIT
    "$ROOT/tools/pgtest.sh" start "$PGTEST_DIR"
    export BI_TEST_PG_CONF=$PGTEST_DIR/connection.ini

    # The suite's own output as it runs, kept in ctest.log; once the fuzzers
    # have run (quietly, unless one fails), its verdict comes again, last.
    local summary=$ROOT/$dir/ctest.log
    (cd "$dir" && ctest --output-on-failure --parallel "$JOBS") 2>&1 | tee "$summary"
    local fuzz=0
    run_fuzz "$CI_FUZZ_SECONDS" || fuzz=1
    echo
    sed -n '/tests passed, /,$p' "$summary"
    [ "$fuzz" -eq 0 ] || { echo "fuzz: failed (see above)"; return 1; }
}

# The fault suite of tests/faults with its long loops (BI_FAULTS_LONG): more
# freezes at random moments of a login than the suite's quick cases.
run_faults() {
    configure_and_build build Debug
    PGTEST_DIR=$(mktemp -d /tmp/bi-pgtest.XXXXXX)
    trap '"$ROOT/tools/pgtest.sh" stop "$PGTEST_DIR"' EXIT
    "$ROOT/tools/pgtest.sh" start "$PGTEST_DIR"
    export BI_TEST_PG_CONF=$PGTEST_DIR/connection.ini
    (cd build && BI_FAULTS_LONG=1 ctest --output-on-failure --parallel "$(nproc)" \
        -R 'tst_(storefaults|standbyoutage|plantedfiles|lognotice|fulldisk|killloops|permconcurrency)')
}

# The libFuzzer harnesses of tests/fuzz, built with clang, ASan and UBSan in
# build-fuzz. Each starts from its seed corpus, tests/fuzz/corpus/NAME, and
# keeps what it finds beside it in build-fuzz/corpus/NAME; a crash leaves
# its input in build-fuzz/crashes/, which then belongs in the seed corpus.
FUZZERS=(fuzz_service_login fuzz_face_picture fuzz_log_escape fuzz_host_script fuzz_perm_message)

run_fuzz() {
    local seconds=$1 dir=build-fuzz failed=()
    mkdir -p "$dir/crashes" "$dir/logs"
    # The fuzzers' build and runs write to logs; a failure shows its log.
    if ! { cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
               -DBI_FUZZ=ON -DBI_BUILD_TESTS=OFF -DBI_BUILD_BENCH=OFF \
               && cmake --build "$dir" --target fuzzers --parallel "$JOBS"; } >"$dir/logs/build.log" 2>&1; then
        tail -40 "$dir/logs/build.log" >&2
        echo "fuzz: the fuzzers do not build (log: $dir/logs/build.log)" >&2
        return 1
    fi
    for fuzzer in "${FUZZERS[@]}"; do
        local log=$dir/logs/$fuzzer.log
        mkdir -p "$dir/corpus/$fuzzer"
        if ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$dir/bin/$fuzzer" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
            -artifact_prefix="$dir/crashes/$fuzzer-" \
            "$dir/corpus/$fuzzer" "$ROOT/tests/fuzz/corpus/$fuzzer" >"$log" 2>&1; then
            echo "fuzz: $fuzzer: $(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log" | tail -1), no failure"
        else
            tail -60 "$log" >&2
            echo "fuzz: $fuzzer failed (log: $log)" >&2
            failed+=("$fuzzer")
        fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "fuzz: failed: ${failed[*]} (inputs in $dir/crashes/)" >&2
        return 1
    fi
}

# The demo runs in a product home of its own, build/demo/home, made anew each
# time: the settings and face images of home/, the face models, and a user
# store made with permctl with the demo user enrolled from one of the photos
# of dlib's examples. The camera face terminal answers its identifications
# from a clip made from that photo, so the identification is a real one.
DEMO=$ROOT/build/demo
DEMO_USER=demo
DEMO_GROUP=1
DEMO_DEVICE=demo-terminal
DEMO_PHOTO_DIR=$ROOT/build/test-data/dlib-examples/johns/John_Salley
DEMO_PASSWORD=
DEMO_TERMINAL_PID=

demo_home() {
    rm -rf "$DEMO"
    mkdir -p "$DEMO/home/data" "$DEMO/home/log"
    cp -R "$ROOT/home/etc" "$ROOT/home/resource" "$DEMO/home/"
    cp -R "$ROOT/build/data/face-models" "$DEMO/home/data/"
    # The demo's clip is a still photo, which the blink check refuses: the
    # demo chooses the check off, and faceterm warns of it at start.
    sed -i 's/^;liveness=blink$/liveness=off/' "$DEMO/home/etc/settings.ini"
    export TQM_PRODUCT_HOME=$DEMO/home
    # The descriptor network's BLAS on two threads, as a station runs it.
    export OPENBLAS_NUM_THREADS=2 OMP_NUM_THREADS=2
}

# A demo user with a random password, shown this once, in a group that may
# log in. The password reaches the tool on standard input, never as an argument.
demo_store() {
    local permctl=$ROOT/build/bin/permctl
    DEMO_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    "$permctl" init
    "$permctl" add-group "$DEMO_GROUP" operators --permissions login
    printf '%s\n' "$DEMO_PASSWORD" | "$permctl" add-user "$DEMO_USER" --password-stdin
    "$permctl" join "$DEMO_USER" "$DEMO_GROUP"
    echo "demo: user $DEMO_USER, group $DEMO_GROUP, password $DEMO_PASSWORD (shown only now)"
    "$permctl" face add "$DEMO_USER" --image "$(demo_photo)"
}

demo_photo() {
    local photos=("$DEMO_PHOTO_DIR"/*.jpg)
    echo "${photos[0]}"
}

# faceterm serves every identification request of this station from a clip
# made from the enrolled photo: a few dark frames, as a camera gives while
# its exposure settles, then the face with small movements. It runs until
# the demo ends, however it ends.
demo_terminal() {
    local pattern
    pattern=$("$ROOT/build/bin/faceclip" --photo "$(demo_photo)" --out "$DEMO/clip" --dark 5 --frames 40)
    echo "demo: faceterm on the clip $pattern"
    "$ROOT/build/bin/faceterm" --images "$pattern" --device "$DEMO_DEVICE" &
    DEMO_TERMINAL_PID=$!
    trap demo_stop_terminal EXIT
}

demo_stop_terminal() {
    [ -n "$DEMO_TERMINAL_PID" ] || return 0
    kill -TERM "$DEMO_TERMINAL_PID" 2>/dev/null || true
    wait "$DEMO_TERMINAL_PID" 2>/dev/null || true
    DEMO_TERMINAL_PID=
}

# Without a person: a password login and a check with the demo password on
# standard input, then a face identification, which the host follows with a
# login of the identified user with the one-time password, then the window
# as a picture that shows the returned face.
demo_script() {
    cat >"$DEMO/demo.txt" <<SCRIPT
# The demo without a person.
login $DEMO_USER 0 30 stdin
check $DEMO_USER stdin
identify
wait-signal 30000
screenshot $DEMO/panel.png
quit
SCRIPT
}

run_demo() {
    # The tests' build folder and type, so switching between the two commands
    # does not rebuild the tree.
    configure_and_build build Debug
    demo_home
    demo_store
    demo_terminal
    if [ -n "${DISPLAY:-}" ]; then
        echo "demo: bihost in a window (Identify: faceterm recognises $DEMO_USER in the clip); its transcript follows"
        "$ROOT/build/bin/bihost"
    else
        demo_script
        echo "demo: bihost --script $DEMO/demo.txt on the offscreen platform; its transcript follows"
        printf '%s\n%s\n' "$DEMO_PASSWORD" "$DEMO_PASSWORD" \
            | QT_QPA_PLATFORM=offscreen "$ROOT/build/bin/bihost" --script "$DEMO/demo.txt"
        echo "Screenshot: $DEMO/panel.png"
    fi
    demo_stop_terminal
}

# Figures beside their baselines, as a table and as
# build-release/bench/results.json. A benchmark that fails is reported and
# the others still run: benchmarks never fail the command.
BENCH_PG=

bench_one() {
    local figures=$1 name=$2 program=$3
    shift 3
    echo "bench: $name"
    "$ROOT/build-release/bin/$program" --out "$figures/$name.json" "$@" \
        || echo "bench: $name failed, its figures are incomplete" >&2
}

run_bench() {
    local dir=build-release
    configure_and_build "$dir" Release -DBI_BUILD_TESTS=OFF
    local figures=$dir/bench/figures
    rm -rf "$figures"
    mkdir -p "$figures"

    # pgtest.sh itself tries other ports when another server takes one first.
    # The server runs as deployed: fsync on, the default 100 connections.
    trap '[ -z "$BENCH_PG" ] || "$ROOT/tools/pgtest.sh" stop "$BENCH_PG"' EXIT
    local pg=()
    BENCH_PG=$(mktemp -d /tmp/bi-pgbench.XXXXXX)
    if "$ROOT/tools/pgtest.sh" start "$BENCH_PG" deployed; then
        pg=(--pg "$BENCH_PG/connection.ini")
    else
        "$ROOT/tools/pgtest.sh" stop "$BENCH_PG"
        BENCH_PG=
    fi
    [ ${#pg[@]} -gt 0 ] || echo "bench: no PostgreSQL server: its figures are left out" >&2

    bench_one "$figures" 1-load bench_load
    bench_one "$figures" 2-tick-sqlite bench_tick
    bench_one "$figures" 3-face-sqlite bench_face
    [ ${#pg[@]} -eq 0 ] || bench_one "$figures" 2-tick-postgresql bench_tick "${pg[@]}"
    bench_one "$figures" 4-login-sqlite bench_login
    [ ${#pg[@]} -eq 0 ] || bench_one "$figures" 4-login-postgresql bench_login "${pg[@]}"
    bench_one "$figures" 5-memory bench_memory
    OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 bench_one "$figures" 7-face-accuracy bench_face_accuracy
    # A station's terminal: the descriptor network's BLAS on two threads.
    OPENBLAS_NUM_THREADS=2 OMP_NUM_THREADS=2 bench_one "$figures" 8-faceterm bench_faceterm
    OPENBLAS_NUM_THREADS=2 OMP_NUM_THREADS=2 bench_one "$figures" 9-scale bench_scale
    [ ${#pg[@]} -eq 0 ] || bench_one "$figures" 6-stations bench_stations "${pg[@]}"
    "$dir/bin/bench_report" "$figures" "$dir/bench/results.json"
}

# Debian packages of a system-wide Release build, with Debian's hardening
# flags, into build-package/packages; lintian's verdict follows (its tags
# are explained in docs/packaging.md). BI_PACKAGE_RELEASE picks the Debian
# revision (default 2, the first with libperm-mng-service1).
PACKAGE_DIR=$ROOT/build-package

run_package() {
    local release=${BI_PACKAGE_RELEASE:-2}
    local cppflags
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    configure_and_build "$PACKAGE_DIR" Release -DBI_SYSTEM_INSTALL=ON -DCMAKE_INSTALL_PREFIX=/usr \
        -DBI_BUILD_TESTS=OFF -DBI_BUILD_BENCH=OFF -DBI_PACKAGE_RELEASE="$release" \
        -DCMAKE_STRIP="$ROOT/packaging/debian/strip" \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    rm -rf "$PACKAGE_DIR/packages"
    (cd "$PACKAGE_DIR" && cpack -G DEB)
    # A station installs packages/*.deb; the development files lie apart.
    mkdir "$PACKAGE_DIR/packages/dev"
    mv "$PACKAGE_DIR"/packages/biwidget-dev_*.deb "$PACKAGE_DIR/packages/dev/"
    echo "package: lintian"
    lintian --display-info "$PACKAGE_DIR"/packages/*.deb "$PACKAGE_DIR"/packages/dev/*.deb || true
    ls -1 "$PACKAGE_DIR"/packages/*.deb "$PACKAGE_DIR"/packages/dev/*.deb
}

# The packages of 1.0.0-1, whose libperm-mng-api1 held the service library
# as well: the commit they are built from (BI_PREVIOUS_REF), by its own
# build.sh, in build-package-previous.
PREVIOUS_REF=${BI_PREVIOUS_REF:-050134a}
PREVIOUS_DIR=$ROOT/build-package-previous

previous_packages() {
    rm -rf "$PREVIOUS_DIR"
    mkdir -p "$PREVIOUS_DIR/src"
    git -C "$ROOT" archive "$PREVIOUS_REF" | tar -x -C "$PREVIOUS_DIR/src"
    (cd "$PREVIOUS_DIR/src" && BI_PACKAGE_RELEASE=1 ./build.sh package >"$PREVIOUS_DIR/build.log" 2>&1) \
        || { tail -30 "$PREVIOUS_DIR/build.log" >&2; return 1; }
    cp -R "$PREVIOUS_DIR/src/build-package/packages" "$PREVIOUS_DIR/packages"
}

# Installs the packages into a bare Debian 12 root, sets a station up there,
# logs in with the installed bihost, then goes back to the packages of
# 1.0.0-1 and upgrades to a later revision of this build. Slow, and needs
# root: not part of "test".
run_package_test() {
    BI_PACKAGE_RELEASE=2 run_package
    local first=$PACKAGE_DIR/packages-2 second=$PACKAGE_DIR/packages-3
    rm -rf "$first" "$second"
    cp -R "$PACKAGE_DIR/packages" "$first"
    BI_PACKAGE_RELEASE=3 run_package >/dev/null
    cp -R "$PACKAGE_DIR/packages" "$second"
    echo "package-test: the packages of $PREVIOUS_REF (1.0.0-1) in $PREVIOUS_DIR/packages"
    previous_packages
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" "$ROOT/tools/package-test.sh" "$first" "$second" "$PREVIOUS_DIR/packages"
}

if [ "$COMMAND" = windows ]; then
    install_missing "${WINDOWS_PACKAGES[@]}"
else
    install_missing
fi
case $COMMAND in
    test) run_tests ;;
    demo) run_demo ;;
    bench) run_bench ;;
    package) run_package ;;
    package-test) run_package_test ;;
    fuzz) run_fuzz "$FUZZ_SECONDS" ;;
    faults) run_faults ;;
    windows) BI_WINDOWS_JOBS=$(nproc) "$ROOT/tools/windows/build-and-test.sh" ;;
    *) usage ;;
esac
