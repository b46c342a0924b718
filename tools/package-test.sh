#!/usr/bin/env bash
# Tries the Debian packages as a station would get them:
#
#   tools/package-test.sh FIRST_DEBS_DIR SECOND_DEBS_DIR PREVIOUS_DEBS_DIR
#
# FIRST and SECOND hold the packages of two revisions of the same build,
# PREVIOUS those of 1.0.0-1, whose libperm-mng-api1 held the service library
# ("./build.sh package-test" makes all three; each with biwidget-dev in dev/).
# The script checks the CMake package of biwidget-dev from the host, then in a
# bare Debian 12 root (debootstrap minbase; cached as a tarball in
# BI_ROOT_CACHE, default /var/cache/biwidget-package-test) checks that apt
# installs the host's packages without Qt SQL, and follows the
# README's "Setting a station up": its commands, read from README.md, run one
# by one as an administrator with sudo and umask 027, from a checkout whose
# build-package/packages holds FIRST. No systemd runs in the root: the test
# starts the permission daemon as its unit would, as its account. It then
# logs in with the installed bihost as the station account by a script,
# without TQM_PRODUCT_HOME (the README's bihost lines open a window), has
# faceterm, started as its unit would start it, identify a user for that host
# through the daemon, puts the station back into the layout where its
# accounts shared the store through the group biwidget, upgrades to SECOND in
# place and checks that the store moved to the daemon's account with its
# rows, and purges. Last, it installs PREVIOUS afresh and upgrades to SECOND:
# the service library moves to libperm-mng-service1. Every login through the
# daemon runs with the files of Qt SQL and of the service library hidden from
# the host. It
# also checks the face terminal's systemd unit of the package build
# (BI_PACKAGE_BUILD, default build-package). The fetch script takes the
# models from its cache, filled with the model files of BI_FACE_MODELS
# (default the package build's data/face-models), so the root downloads no
# dlib source; the photos of the README's "permctl face add" are two of
# dlib's examples (BI_FACE_EXAMPLES, default the package build's
# test-data/dlib-examples). Needs root; apt inside the root needs Debian's
# archive.
set -euo pipefail

[ $# -eq 3 ] || { sed -n '2,35s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "package-test: needs root (chroot, mounts)" >&2; exit 2; }
FIRST=$(cd "$1" && pwd)
SECOND=$(cd "$2" && pwd)
PREVIOUS=$(cd "$3" && pwd)
ROOT_SRC=$(cd "$(dirname "$0")/.." && pwd)
UNIT=${BI_PACKAGE_BUILD:-$ROOT_SRC/build-package}/packaging/debian/biwidget-faceterm/biwidget-faceterm.service
FACE_MODELS=${BI_FACE_MODELS:-${BI_PACKAGE_BUILD:-$ROOT_SRC/build-package}/data/face-models}
FACE_EXAMPLES=${BI_FACE_EXAMPLES:-${BI_PACKAGE_BUILD:-$ROOT_SRC/build-package}/test-data/dlib-examples}
CACHE=${BI_ROOT_CACHE:-/var/cache/biwidget-package-test}
TARBALL=$CACHE/bookworm-minbase.tar
WORK=$(mktemp -d /var/tmp/bi-package-test.XXXXXX)
CHROOT=$WORK/root
MOUNTS=()
PERMD_PID=
FACETERM_PID=

step() { echo "package-test: $*"; }
fail() { echo "package-test: FAILED: $*" >&2; exit 1; }

cleanup() {
    local i
    [ -z "$FACETERM_PID" ] || kill -TERM "$FACETERM_PID" 2>/dev/null || true
    stop_permd
    for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
        umount -l "${MOUNTS[i]}" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# Runs a shell command line inside the root, as root, with a clean environment.
in_root() {
    chroot "$CHROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive /bin/sh -ec "$1"
}

# Runs a command line inside the root as USER, with umask 007 as the
# station's accounts have (docs/packaging.md), and no TQM_PRODUCT_HOME.
as_user() {
    local user=$1
    shift
    in_root "umask 007; runuser -u $user -- env QT_QPA_PLATFORM=offscreen $1"
}

# The host's view of the CMake package: biwidget-dev with the libraries,
# unpacked anywhere, gives imported targets that a project builds against.
check_cmake_package() {
    step "CMake package of biwidget-dev"
    local stage=$WORK/stage consumer=$WORK/consumer
    mkdir -p "$stage" "$consumer"
    for deb in "$FIRST"/dev/biwidget-dev_*.deb "$FIRST"/lib*.deb; do
        dpkg-deb -x "$deb" "$stage"
    done
    cat >"$consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(consumer CXX)
find_package(BIWidget 1.0 REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE BIWidget::perm_mng_api BIWidget::pub_utility_api
    BIWidget::pub_logger_api BIWidget::plugin_widget_interface)
get_target_property(links BIWidget::perm_mng_api INTERFACE_LINK_LIBRARIES)
if(links MATCHES "Qt5")
    message(FATAL_ERROR "perm_mng_api links Qt publicly: ${links}")
endif()
CMAKE
    cat >"$consumer/main.cpp" <<'CPP'
#include <CPluginWidgetInterface.h>
#include <perm_mng_api/CPermMngApi.h>
#include <pub_logger_api/LoggerApi.h>
#include <pub_utility_api/CProductHome.h>

int main()
{
    bool ok = false;
    tqm_public::getLogger(ok);
    return tqm_service::getPermMngInstance("base", false) ? 1 : 0;
}
CPP
    cmake -S "$consumer" -B "$consumer/build" -DCMAKE_PREFIX_PATH="$stage/usr" >"$WORK/consumer.log" 2>&1 \
        && cmake --build "$consumer/build" >>"$WORK/consumer.log" 2>&1 \
        || { cat "$WORK/consumer.log" >&2; fail "a project does not build against the CMake package"; }
}

# systemd's own checks of the unit, with /bin/true standing in for the
# terminal's program where it is not built yet; and its exposure level.
check_unit() {
    step "systemd unit of the face terminal"
    [ -f "$UNIT" ] || fail "no unit $UNIT"
    local unit=$WORK/unit/biwidget-faceterm.service
    mkdir -p "$WORK/unit"
    if [ -x "$(sed -n 's/^ExecStart=//p' "$UNIT")" ]; then
        cp "$UNIT" "$unit"
    else
        sed 's#^ExecStart=.*#ExecStart=/bin/true#' "$UNIT" >"$unit"
    fi
    systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify"
    systemd-analyze security --offline=yes "$unit" | tail -1
}

check_faceterm() {
    step "face terminal: program, manual page, unit installed, not enabled; its user in video and biwidget-terminal alone"
    expect "faceterm runs" in_root "faceterm --help >/dev/null"
    expect "the face engine's library with its soname" \
        in_root "ldd /usr/bin/faceterm | grep -q 'libface_engine.so.1 => /'"
    expect "faceterm's manual page" in_root "[ -f /usr/share/man/man1/faceterm.1.gz ]"
    expect "the unit is installed" in_root "[ -f /lib/systemd/system/biwidget-faceterm.service ]"
    expect "the unit is not enabled" \
        in_root "[ ! -e /etc/systemd/system/multi-user.target.wants/biwidget-faceterm.service ]"
    check_faceterm_account
}

# The terminal's account, its groups and folder, after a fresh install as
# after the upgrade.
check_faceterm_account() {
    expect "biwidget-faceterm in video and biwidget-terminal, besides its own group, nothing else" \
        [ "$(in_root "id -nG biwidget-faceterm | tr ' ' '\\n' | sort | tr '\\n' ' '")" = 'biwidget-faceterm biwidget-terminal video ' ]
    expect "the unit runs faceterm as biwidget-faceterm in video and biwidget-terminal" \
        in_root "grep -qx 'User=biwidget-faceterm' /lib/systemd/system/biwidget-faceterm.service \
            && grep -qx 'SupplementaryGroups=video biwidget-terminal' /lib/systemd/system/biwidget-faceterm.service"
    expect "the terminal's folder is biwidget-faceterm's alone" \
        layout_is /var/lib/biwidget-faceterm 'biwidget-faceterm:biwidget-faceterm 700'
}

# The face models as the README's fetch step left them, under the
# administrator's umask 027: the station's accounts read them.
check_face_models() {
    step "face models: fetched into /var/lib/biwidget/face-models, readable by the station"
    expect "the models folder belongs to root, 0755" \
        in_root "[ \"\$(stat -c '%U:%G %a' /var/lib/biwidget/face-models)\" = 'root:root 755' ]"
    expect "the models pass their checksums" \
        in_root "cd /var/lib/biwidget/face-models && sha256sum --check --status /usr/share/biwidget/face-models.sha256"
    expect "the models are 0644" \
        in_root "[ \"\$(stat -c '%a' /var/lib/biwidget/face-models/*.dat | sort -u)\" = 644 ]"
    # The administrator's permctl info runs in the daemon; the enrolment is
    # root's (permctl face opens the store directly).
    expect "permctl finds the models" as_user $ADMIN "permctl info | grep -q '^faceModelTag: dlib-resnet-v1-'"
    expect "alice is enrolled" in_root "permctl face list alice | grep -q '^[0-9]'"
    expect "permctl info names the settings in /etc/biwidget" \
        as_user $ADMIN "permctl info | grep -qx 'settings: /etc/biwidget/settings.ini'"
    expect "permctl info names the store in /var/lib/biwidget" \
        as_user $ADMIN "permctl info | grep -qx 'store: /var/lib/biwidget/perm_mng.db'"
    expect "permctl info names the models in /var/lib/biwidget" \
        as_user $ADMIN "permctl info | grep -qx 'faceModels: /var/lib/biwidget/face-models'"
    expect "the face terminal's unit is enabled" \
        in_root "[ -L /etc/systemd/system/multi-user.target.wants/biwidget-faceterm.service ]"
}

# The fetch script's cache in root's home, as sudo gives root its own HOME.
fill_face_cache() {
    [ -f "$FACE_MODELS/dlib_face_recognition_resnet_model_v1.dat" ] || fail "no model files in $FACE_MODELS"
    local cache=$CHROOT/root/.cache/biwidget/dlib-face
    mkdir -p "$cache/models" "$cache/examples/johns" "$cache/examples/faces"
    cp "$FACE_MODELS"/*.dat "$cache/models/"
}

make_root() {
    if [ -f "$TARBALL" ]; then
        step "bare Debian 12 root from $TARBALL"
        mkdir -p "$CHROOT"
        tar -C "$CHROOT" -xf "$TARBALL"
    else
        step "bare Debian 12 root with debootstrap (cached in $TARBALL)"
        debootstrap --variant=minbase bookworm "$CHROOT" >"$WORK/debootstrap.log" 2>&1 \
            || { tail -20 "$WORK/debootstrap.log" >&2; fail "debootstrap"; }
        mkdir -p "$CACHE"
        tar -C "$CHROOT" -cf "$TARBALL.part" . && mv "$TARBALL.part" "$TARBALL"
    fi
    cp /etc/resolv.conf "$CHROOT/etc/resolv.conf"
    mount -t proc proc "$CHROOT/proc" && MOUNTS+=("$CHROOT/proc")
    mount --bind /dev "$CHROOT/dev" && MOUNTS+=("$CHROOT/dev")
    # A terminal for the README's commands that ask for a password.
    mount --bind /dev/pts "$CHROOT/dev/pts" && MOUNTS+=("$CHROOT/dev/pts")
    mkdir -p "$CHROOT/tmp/debs-1" "$CHROOT/tmp/debs-2" "$CHROOT/tmp/debs-previous"
    cp "$FIRST"/*.deb "$CHROOT/tmp/debs-1/"
    cp "$SECOND"/*.deb "$CHROOT/tmp/debs-2/"
    cp "$PREVIOUS"/*.deb "$CHROOT/tmp/debs-previous/"
    in_root "apt-get update -q >/dev/null"
}

install_debs() {
    in_root "apt-get install -y -q --no-install-recommends $1/*.deb" >"$WORK/apt.log" 2>&1 \
        || { tail -30 "$WORK/apt.log" >&2; fail "apt-get install $1"; }
}

expect() { # DESCRIPTION COMMAND...: the command must succeed
    local what=$1
    shift
    "$@" || fail "$what"
}

not_true() { # VALUE: false as QSettings reads a boolean
    case $(echo "$1" | tr 'A-Z' 'a-z') in
        "" | 0 | false) return 0 ;;
    esac
    return 1
}

unreadable_by() { # USER FILE: the system refuses USER to open FILE
    as_user "$1" "head -c1 $2 2>&1 >/dev/null | grep -q 'Permission denied'"
}

in_group() { # USER GROUP
    in_root "id -nG $1 | tr ' ' '\\n' | grep -qx $2"
}

# The layout of a path in the root: "owner:group mode".
layout_is() { # PATH LAYOUT
    [ "$(in_root "stat -c '%U:%G %a' $1")" = "$2" ]
}

# The value of KEY in SECTION of the root's settings.ini (empty when unset).
setting() { # SECTION KEY
    awk -v section="[$1]" -v key="$2" '/^\[/ { on = ($0 == section); next }
        on && index($0, key "=") == 1 { value = substr($0, length(key) + 2) } END { print value }' \
        "$CHROOT/etc/biwidget/settings.ini"
}

# No systemd runs in the root: the daemon is started as biwidget-permd.service
# would start it, as the store's owner with umask 077 and the runtime folder
# /run/biwidget, and stopped by SIGTERM.
start_permd() {
    in_root "install -d -o biwidget -g biwidget -m 0755 /run/biwidget"
    in_root "cd / && umask 077 && setpriv --reuid=biwidget --regid=biwidget --init-groups /usr/sbin/permd \
        </dev/null >>/var/tmp/permd.out 2>&1 & echo \$! >/var/tmp/permd.pid"
    PERMD_PID=$(cat "$CHROOT/var/tmp/permd.pid")
    local tries=0
    until [ -S "$CHROOT/run/biwidget/permd.sock" ]; do
        kill -0 "$PERMD_PID" 2>/dev/null || { cat "$CHROOT/var/tmp/permd.out" >&2; fail "permd did not start"; }
        tries=$((tries + 1))
        [ $tries -lt 300 ] || fail "permd made no socket"
        sleep 0.1
    done
}

stop_permd() {
    [ -n "$PERMD_PID" ] || return 0
    kill -TERM "$PERMD_PID" 2>/dev/null || true
    while kill -0 "$PERMD_PID" 2>/dev/null; do sleep 0.1; done
    PERMD_PID=
}

check_layout() {
    step "layout: conffiles, system user, folders"
    expect "settings.ini is a conffile" \
        in_root "dpkg-query -W -f='\${Conffiles}' biwidget-common | grep -q ' /etc/biwidget/settings.ini '"
    expect "system user biwidget" in_root "getent passwd biwidget >/dev/null"
    local group
    for group in biwidget-station biwidget-terminal biwidget-admin; do
        expect "the role group $group" in_root "getent group $group >/dev/null"
    done
    check_daemon_layout
    expect "the service library is libperm-mng-service1's" \
        in_root "dpkg -S /usr/lib/*/libperm_mng_service.so.1 | grep -q '^libperm-mng-service1: '"
    expect "manual pages" in_root "[ -f /usr/share/man/man1/permctl.1.gz ] && [ -f /usr/share/man/man1/bihost.1.gz ]"
    expect "the daemon's unit is enabled" \
        in_root "[ -L /etc/systemd/system/multi-user.target.wants/biwidget-permd.service ]"
    expect "the English translation beside the plugin" in_root "[ -f /usr/share/biwidget/translations/BIWidget_en.qm ]"
    expect "the metapackage biwidget-station is installed" \
        in_root "dpkg-query -W -f='\${Status}' biwidget-station | grep -q 'install ok installed'"
    expect "no development files on the station" in_root "! dpkg-query -W biwidget-dev >/dev/null 2>&1"
    expect "a CJK font for the panel's Chinese" in_root "dpkg-query -W -f='\${Status}' fonts-wqy-microhei | grep -q 'install ok installed'"
}

# The daemon's layout, after a fresh install as after the upgrade: the
# service in the daemon, the store its account's alone, the log shared.
check_daemon_layout() {
    expect "the settings run the service in the daemon" [ "$(setting perm_mng transport)" = daemon ]
    expect "the settings ask for no group access to the store" not_true "$(setting files group_access)"
    expect "the settings share the log with the group" [ "$(setting log group_access)" = true ]
    expect "the data folder is biwidget's, passed through by others, never listed" \
        layout_is /var/lib/biwidget 'biwidget:biwidget 711'
    expect "the log folder is biwidget:biwidget 2770" layout_is /var/log/biwidget 'biwidget:biwidget 2770'
    expect "the package made the store, biwidget's alone" layout_is /var/lib/biwidget/perm_mng.db 'biwidget:biwidget 600'
    expect "every file of the store is biwidget's alone" \
        in_root "[ -z \"\$(find /var/lib/biwidget -mindepth 1 -path /var/lib/biwidget/face-models -prune -o \\( ! -user biwidget -o -perm /077 \\) -print)\" ]"
}

# A clip of one photo: the photo as ten frames in a folder of the root that
# every account reads.
make_clip() { # NAME PHOTO
    local dir=$CHROOT/var/tmp/clip-$1 i
    mkdir -p "$dir"
    for i in 0 1 2 3 4 5 6 7 8 9; do cp "$2" "$dir/frame-00$i.jpg"; done
    chmod -R a+rX "$dir"
}

# faceterm as biwidget-faceterm.service would start it (no systemd in the
# root): as its account, in the groups video and biwidget-terminal, umask
# 077, from /, on a clip instead of the camera, for one request.
start_faceterm() { # CLIP
    rm -f "$CHROOT/var/tmp/faceterm.out"
    in_root "cd / && umask 077 && OPENBLAS_NUM_THREADS=2 OMP_NUM_THREADS=2 setpriv --reuid=biwidget-faceterm \
        --regid=biwidget-faceterm --groups=video,biwidget-terminal /usr/bin/faceterm --once --device package-test \
        --images /var/tmp/clip-$1/frame-%03d.jpg </dev/null >/var/tmp/faceterm.out 2>&1 & echo \$! >/var/tmp/faceterm.pid"
    FACETERM_PID=$(cat "$CHROOT/var/tmp/faceterm.pid")
    local tries=0
    until grep -q 'serving the face identification requests' "$CHROOT/var/tmp/faceterm.out" 2>/dev/null; do
        kill -0 "$FACETERM_PID" 2>/dev/null || { cat "$CHROOT/var/tmp/faceterm.out" >&2; fail "faceterm did not start"; }
        tries=$((tries + 1))
        [ $tries -lt 300 ] || fail "faceterm did not start serving"
        sleep 0.1
    done
}

# The station's bihost identifies; faceterm, done with its one request, ends.
# Prints the host's transcript (so it runs in a subshell: the caller forgets
# the terminal's pid).
identify_with_faceterm() {
    printf 'identify\nwait-signal 30000\nquit\n' >"$CHROOT/tmp/identify.txt"
    as_user station "bihost --lang en --script /tmp/identify.txt" 2>>"$WORK/bihost.err"
    local tries=0
    while kill -0 "$FACETERM_PID" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 300 ] || fail "faceterm did not end after its request"
        sleep 0.1
    done
}

# The packaged face terminal in daemon mode, as its own account: it loads the
# models through the data folder, reaches the daemon, identifies alice for
# the station's host, and keeps a refusal's snapshot in its own folder; it
# cannot read the store.
check_faceterm_daemon() {
    step "faceterm as biwidget-faceterm through the daemon: models, identification, snapshots, no store"
    # The station's choices (README, step 6): no screen, so the liveness
    # check is chosen; a still photo has no blink. Refusals kept.
    in_root "sed -i -e 's/^;liveness=blink\$/liveness=off/' -e 's/^;snapshots=0\$/snapshots=5/' /etc/biwidget/settings.ini"
    expect "the packaged settings name the terminal's folder for the snapshots" \
        in_root "grep -qx ';snapshots_dir=/var/lib/biwidget-faceterm/snapshots' /etc/biwidget/settings.ini"
    local photos=("$FACE_EXAMPLES"/johns/John_Salley/*.jpg) strangers=("$FACE_EXAMPLES"/johns/John_Savage/*.jpg)
    [ ${#photos[@]} -ge 3 ] && [ ${#strangers[@]} -ge 1 ] || fail "too few photos in $FACE_EXAMPLES/johns"
    make_clip alice "${photos[2]}"
    make_clip stranger "${strangers[0]}"
    local transcript
    start_faceterm alice
    transcript=$(identify_with_faceterm) || fail "bihost: $transcript $(cat "$WORK/bihost.err")"
    FACETERM_PID=
    grep -q 'request [0-9]*: identified alice, device package-test' "$CHROOT/var/tmp/faceterm.out" \
        || fail "faceterm did not identify alice: $(cat "$CHROOT/var/tmp/faceterm.out")"
    echo "$transcript" | grep -q '"code":0,"devTag":"package-test".*"userName":"alice"' \
        || fail "the host did not get alice from the terminal: $transcript"
    echo "$transcript" | grep -q '"answer":"0".*"trigger":"identify","userName":"alice"' \
        || fail "the host did not log alice in after the identification: $transcript"
    cat "$CHROOT/var/tmp/faceterm.out"

    start_faceterm stranger
    transcript=$(identify_with_faceterm) || fail "bihost: $transcript $(cat "$WORK/bihost.err")"
    FACETERM_PID=
    echo "$transcript" | grep -q '"code":1,' || fail "a stranger was not refused: $transcript"
    expect "the refusal's snapshot is in the terminal's folder, its account's alone" \
        in_root "[ \"\$(stat -c '%U:%G %a' /var/lib/biwidget-faceterm/snapshots /var/lib/biwidget-faceterm/snapshots/refused-*.jpg)\" \
            = \"\$(printf 'biwidget-faceterm:biwidget-faceterm %s\\n' 700 600)\" ]"
    expect "no snapshot in the daemon's data folder" in_root "[ ! -e /var/lib/biwidget/snapshots ]"
    expect "faceterm's account cannot read the store" unreadable_by biwidget-faceterm /var/lib/biwidget/perm_mng.db
    expect "faceterm's account cannot list the data folder" \
        as_user biwidget-faceterm "ls /var/lib/biwidget 2>&1 >/dev/null | grep -q 'Permission denied'"
    expect "the station account cannot read the snapshots" \
        as_user station "ls /var/lib/biwidget-faceterm 2>&1 >/dev/null | grep -q 'Permission denied'"
}

# apt's plan in the bare root: the plugin with the libraries it depends on
# installs without Qt SQL; the service library brings Qt SQL's SQLite driver.
check_host_packages() {
    step "the host's packages install without Qt SQL; the service's bring it"
    local host="/tmp/debs-1/biwidget-plugin_*.deb /tmp/debs-1/libperm-mng-api1_*.deb /tmp/debs-1/libpub-*.deb \
        /tmp/debs-1/biwidget-common_*.deb"
    in_root "apt-get install -s -q --no-install-recommends $host" >"$WORK/plan-host" 2>&1 \
        || { cat "$WORK/plan-host" >&2; fail "apt cannot install the host's packages alone"; }
    expect "apt's plan installs the plugin" grep -q '^Inst biwidget-plugin ' "$WORK/plan-host"
    expect "apt's plan for the host installs no Qt SQL" \
        bash -c "! grep -q -e '^Inst libqt5sql5' -e '^Inst libperm-mng-service1' $WORK/plan-host"
    in_root "apt-get install -s -q --no-install-recommends $host /tmp/debs-1/libperm-mng-service1_*.deb" \
        >"$WORK/plan-service" 2>&1 || { cat "$WORK/plan-service" >&2; fail "apt cannot install the service library"; }
    expect "apt's plan for the service library installs Qt SQL's SQLite driver" \
        grep -q '^Inst libqt5sql5-sqlite ' "$WORK/plan-service"
    grep -c '^Inst ' "$WORK/plan-host" | sed 's/^/package-test: packages for the host: /'
}

PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
ADMIN=admin
CHECKOUT=/home/$ADMIN/biwidget

# The commands of the README's "Setting a station up", one a line: the
# indented lines of its numbered steps, without their comments.
readme_commands() {
    awk '/^## /{on = ($0 == "## Setting a station up")} on && /^       [^ ]/' "$ROOT_SRC/README.md" \
        | sed -e 's/^ *//' -e 's/  *# .*$//'
}

# What a Debian 12 machine has and a minbase root lacks: sudo, systemd, and
# an administrator who may use sudo and answers apt's question with yes.
# The checkout holds the packages where the README's step builds them, and
# the photos that its face step names.
prepare_admin() {
    step "an administrator with sudo, a checkout with the packages and two photos"
    in_root "apt-get install -y -q --no-install-recommends sudo systemd >/dev/null 2>&1"
    in_root "useradd --create-home --shell /bin/bash $ADMIN"
    echo "$ADMIN ALL=(ALL:ALL) NOPASSWD: ALL" >"$CHROOT/etc/sudoers.d/$ADMIN"
    chmod 0440 "$CHROOT/etc/sudoers.d/$ADMIN"
    echo 'APT::Get::Assume-Yes "true"; APT::Install-Recommends "false";' >"$CHROOT/etc/apt/apt.conf.d/90package-test"
    mkdir -p "$CHROOT$CHECKOUT/build-package/packages"
    cp "$FIRST"/*.deb "$CHROOT$CHECKOUT/build-package/packages/"
    local photos=("$FACE_EXAMPLES"/johns/John_Salley/*.jpg)
    [ ${#photos[@]} -ge 2 ] || fail "no photos in $FACE_EXAMPLES/johns/John_Salley"
    cp "${photos[0]}" "$CHROOT$CHECKOUT/a1.jpg"
    cp "${photos[1]}" "$CHROOT$CHECKOUT/a2.jpg"
    in_root "chown -R $ADMIN:$ADMIN /home/$ADMIN"
    fill_face_cache
}

# One command of the README as the administrator, in a login shell of its
# own (so a group just joined counts), from the checkout. A command that asks
# for a password gets it twice on a terminal of its own.
run_readme_command() {
    local command=$1 quoted
    printf -v quoted '%q' "umask 027; cd $CHECKOUT && $command"
    case $command in
        *permctl\ add-user*--password-stdin*) ;;
        *permctl\ add-user*)
            printf '%s\n%s\n' "$PASSWORD" "$PASSWORD" \
                | in_root "script -qec $(printf '%q' "runuser -l $ADMIN -c $quoted") /dev/null"
            return ;;
    esac
    in_root "runuser -l $ADMIN -c $quoted" </dev/null
}

# Follows the README; "./build.sh package" is what the caller did for FIRST,
# the bihost lines (a window) are what check_login does by a script, and
# "systemctl enable --now" runs without --now (no systemd runs in the root).
follow_readme() {
    local command commands=() log=$WORK/readme.log after_install=0
    mapfile -t commands < <(readme_commands)
    [ ${#commands[@]} -ge 10 ] || fail "the README's set-up has only ${#commands[@]} commands"
    for command in "${commands[@]}"; do
        case $command in
            "./build.sh package") step "README: $command (done by the caller)"; continue ;;
            bihost*) step "README: $command (checked by the scripted login below)"; continue ;;
            # No systemd runs in the root: the unit is enabled, not started.
            *"systemctl enable --now "*) command=${command/ --now / } ;;
        esac
        step "README: $command"
        run_readme_command "$command" >"$log" 2>&1 || { cat "$log" >&2; fail "the README's command: $command"; }
        case $command in
            *"apt install"*)
                after_install=1
                check_layout
                check_faceterm
                step "permd started as its unit would start it (no systemd in the root)"
                start_permd ;;
        esac
    done
    [ "$after_install" -eq 1 ] || fail "the README installs no packages"
    step "after the README: the accounts' groups, the store the daemon's alone, the audit naming the administrator"
    expect "the store is still biwidget's alone" layout_is /var/lib/biwidget/perm_mng.db 'biwidget:biwidget 600'
    expect "the station account is in biwidget-station" in_group station biwidget-station
    expect "the administrator is in biwidget-admin" in_group $ADMIN biwidget-admin
    expect "the station account cannot read the store" unreadable_by station /var/lib/biwidget/perm_mng.db
    expect "the administrator cannot read the store" unreadable_by $ADMIN /var/lib/biwidget/perm_mng.db
    expect "the station account runs no permctl verb through the daemon" \
        as_user station "permctl users 2>&1 | grep -q 'did not run the verb'"
    expect "the daemon's refusal of the station account is in the audit" \
        in_root "permctl audit --action refused --by station | grep -q refused"
    expect "the audit names the administrator who added alice through the daemon" \
        in_root "permctl audit --action add-user --by $ADMIN --user alice | grep -q 'added user alice'"
    expect "the audit names the administrator who made the group" \
        in_root "permctl audit --by $ADMIN | grep -q 'add-group'"
    expect "root's permctl face left every file of the store biwidget's" \
        in_root "[ -z \"\$(find /var/lib/biwidget -mindepth 1 -path /var/lib/biwidget/face-models -prune -o \\( ! -user biwidget -o -perm /077 \\) -print)\" ]"
    cat >"$CHROOT/tmp/login.txt" <<'SCRIPT'
login alice 0 30 stdin
login alice 0 30
wrong-password-of-the-test
quit
SCRIPT
}

# Logs alice in with the installed bihost as the station account, in
# English; prints the transcript. Qt's notes go to a file.
host_login() {
    printf '%s\n' "$PASSWORD" | as_user station "bihost --lang en --script /tmp/login.txt" \
        2>>"$WORK/bihost.err"
}

# The same login through the daemon, with every shared object of Qt SQL, its
# SQLite driver and the service library (dpkg -L) covered by /dev/null in a
# mount namespace of the host's own, so that the host could load none of
# them; the dynamic loader lists the files it loaded (LD_DEBUG=files).
host_login_without_sql() {
    cat >"$CHROOT/tmp/host-without-sql.sh" <<'SCRIPT'
set -e
for f in $(dpkg -L libqt5sql5 libqt5sql5-sqlite libperm-mng-service1 | grep '\.so'); do
    if [ -f "$f" ] && [ ! -L "$f" ]; then
        mount --bind /dev/null "$f"
        echo "$f" >>/tmp/hidden
    fi
done
umask 007
exec runuser -u station -- env QT_QPA_PLATFORM=offscreen LD_DEBUG=files LD_DEBUG_OUTPUT=/tmp/bihost-ld \
    bihost --lang en --script /tmp/login.txt
SCRIPT
    in_root "rm -f /tmp/hidden /tmp/bihost-ld.*"
    # The namespace is made outside the root, whose top is no mount point of
    # its own, so that no mount of it propagates back.
    printf '%s\n' "$PASSWORD" | unshare --mount --propagation private chroot "$CHROOT" /usr/bin/env -i \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /bin/sh -e /tmp/host-without-sql.sh 2>>"$WORK/bihost.err"
}

# What the host of host_login_without_sql had hidden and what it loaded.
check_host_without_sql() {
    expect "Qt SQL, its SQLite driver and the service library were hidden from the host" \
        bash -c "grep -q '/libQt5Sql\.so\.5' $CHROOT/tmp/hidden && grep -q '/sqldrivers/libqsqlite\.so' $CHROOT/tmp/hidden \
            && grep -q '/libperm_mng_service\.so\.1' $CHROOT/tmp/hidden"
    cat "$CHROOT"/tmp/bihost-ld.* >"$WORK/bihost-ld"
    expect "the host loaded the plugin and perm_mng_api" \
        bash -c "grep -q 'file=.*/libBIWidget\.so ' $WORK/bihost-ld && grep -q 'file=libperm_mng_api\.so\.1 ' $WORK/bihost-ld"
    expect "the host loaded nothing of Qt SQL, its drivers, the service library or libsodium" \
        bash -c "! grep -q -e 'file=[^ ]*Qt5Sql' -e 'file=[^ ]*sqldrivers' -e 'file=[^ ]*perm_mng_service' \
            -e 'file=[^ ]*libsodium' -e 'file=/proc/self/fd' $WORK/bihost-ld"
    echo "package-test: $(grep -c '' "$CHROOT/tmp/hidden") files hidden from the host, $(grep -o 'file=[^ ]*' "$WORK/bihost-ld" | sort -u | grep -c '') loaded"
}

check_login() { # WHAT [embedded]: through the daemon (without Qt SQL) unless embedded
    step "login with the installed bihost, without TQM_PRODUCT_HOME ($1)"
    local transcript
    if [ "${2:-}" = embedded ]; then
        transcript=$(host_login) || fail "bihost: $transcript $(cat "$WORK/bihost.err")"
    else
        transcript=$(host_login_without_sql) || fail "bihost: $transcript $(cat "$WORK/bihost.err")"
        check_host_without_sql
    fi
    echo "$transcript" | grep -q '"plugin":"/usr/lib/[^"]*/biwidget/plugins/libBIWidget.so"' \
        || fail "bihost did not load the installed plugin: $transcript"
    echo "$transcript" | grep -q '"answer":"0".*"success":true' || fail "alice not logged in: $transcript"
    echo "$transcript" | grep -q '"answer":"Wrong password"' \
        || fail "the wrong password is not answered in English: $transcript"
    expect "the login is in the station's log" in_root "grep -q 'sysLogin userName:alice, .*ret:0' /var/log/biwidget/station.log"
    in_root "grep 'sysLogin userName:alice, ' /var/log/biwidget/station.log | tail -2"
    expect "station.log is for the group biwidget and no one else" \
        in_root "[ \"\$(stat -c '%G %a' /var/log/biwidget/station.log)\" = 'biwidget 660' ]"
    expect "no password in the log" in_root "! grep -q -e '$PASSWORD' -e wrong-password-of-the-test /var/log/biwidget/station.log"
}

# A store that the daemon's account may not write: the daemon's log says why.
check_foreign_store() {
    step "a store of another user is named in the log"
    stop_permd
    in_root "chown root:root /var/lib/biwidget/perm_mng.db* && chmod 644 /var/lib/biwidget/perm_mng.db*"
    start_permd
    host_login >/dev/null || true
    expect "the log tells that the store is not writable" \
        in_root "grep -q 'perm_mng.db.*not writable' /var/log/biwidget/station.log"
    in_root "grep 'not writable' /var/log/biwidget/station.log | tail -1"
    stop_permd
    in_root "chown biwidget:biwidget /var/lib/biwidget/perm_mng.db* && chmod 600 /var/lib/biwidget/perm_mng.db*"
    start_permd
}

# What the store holds, as root's permctl reads it: users, groups, faces,
# the audit trail up to now.
store_rows() {
    in_root "permctl users --json && permctl groups && permctl face list alice \
        && permctl audit --limit 100000"
}

# The station as the packages before the daemon left it: the service in
# each process, the store shared by the accounts of the group biwidget (files
# 0660, data folder 2770, settings asking for the group's access), a
# PostgreSQL password file for the group; rows added in that layout by the
# station account, which then was a member of biwidget.
previous_layout() {
    step "back to the previous layout: the store shared through the group biwidget"
    stop_permd
    local ini=$CHROOT/etc/biwidget/settings.ini
    awk '/^\[/ { section = $0 }
        section == "[log]" && $0 == "group_access=true" { next }
        section == "[files]" && $0 == ";group_access=false" { print "group_access=true"; next }
        section == "[perm_mng]" && $0 == "transport=daemon" { print ";transport=embedded"; next }
        { print }
        END { print "\n[perm_mng.remote]\npg_database=perm\npg_password_file=pg-password" }' "$ini" >"$ini.new"
    cat "$ini.new" >"$ini" && rm "$ini.new"
    in_root "umask 077 && echo not-a-real-password >/etc/biwidget/pg-password \
        && chown root:biwidget /etc/biwidget/pg-password && chmod 640 /etc/biwidget/pg-password"
    in_root "chmod 2770 /var/lib/biwidget && chmod 660 /var/lib/biwidget/perm_mng.db*"
    # The face terminal's account shared the store through the group too,
    # and had no folder of its own.
    in_root "adduser --quiet biwidget-faceterm biwidget && rm -rf /var/lib/biwidget-faceterm"
    expect "the station account was a member of biwidget" in_group station biwidget
    printf '%s\n' "$PASSWORD" | as_user station "permctl add-user bob --password-stdin" >/dev/null \
        || fail "the previous layout: the station account adds bob"
    as_user station "permctl join bob 10 && permctl lock bob" >/dev/null || fail "the previous layout: bob joins, is locked"
    check_login "the previous layout, embedded" embedded
    expect "the previous layout's store is the group's" layout_is /var/lib/biwidget/perm_mng.db 'biwidget:biwidget 660'
    store_rows >"$WORK/rows-before"
    grep -q 'added user bob' "$WORK/rows-before" || fail "no audit row of bob in the previous layout"
}

upgrade() {
    step "upgrade in place to the second revision: the store moves to the daemon's account"
    in_root "sed -i 's/^lockout_failures=5/lockout_failures=7/' /etc/biwidget/settings.ini"
    in_root "apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-confold /tmp/debs-2/*.deb" \
        >"$WORK/apt.log" 2>&1 || { tail -30 "$WORK/apt.log" >&2; fail "apt-get install /tmp/debs-2"; }
    grep -e '^biwidget-tools: ' -e '^biwidget-faceterm: ' "$WORK/apt.log"
    local version
    version=$(in_root "dpkg-query -W -f='\${Version}' biwidget-common")
    [ "$version" = "$(dpkg-deb -f "$SECOND"/biwidget-common_*.deb Version)" ] \
        || fail "biwidget-common is $version after the upgrade"
    expect "the upgrade says that it turned the group's access off" \
        grep -q 'biwidget-tools: /etc/biwidget/settings.ini: \[files\] group_access=false' "$WORK/apt.log"
    expect "the upgrade names the store file it changed" \
        grep -q 'biwidget-tools: /var/lib/biwidget/perm_mng.db: biwidget:biwidget 600 (was biwidget:biwidget 660)' "$WORK/apt.log"
    expect "the administrator's settings are kept" \
        in_root "grep -q '^lockout_failures=7' /etc/biwidget/settings.ini"
    check_daemon_layout
    expect "the PostgreSQL password file is the daemon's alone" layout_is /etc/biwidget/pg-password 'biwidget:biwidget 600'
    expect "the upgrade says that the terminal's account left biwidget" \
        grep -q '^biwidget-faceterm: biwidget-faceterm left the group biwidget' "$WORK/apt.log"
    check_faceterm_account
    expect "the daemon's unit is enabled" \
        in_root "[ -L /etc/systemd/system/multi-user.target.wants/biwidget-permd.service ]"
    store_rows >"$WORK/rows-after"
    # The rows of before, and after them only what the upgrade's permctl
    # init added.
    head -n "$(grep -c '' "$WORK/rows-before")" "$WORK/rows-after" | diff "$WORK/rows-before" - \
        || fail "the store's rows changed in the upgrade"
    expect "the station account cannot read the store" unreadable_by station /var/lib/biwidget/perm_mng.db
    start_permd

    step "the upgrade once more: nothing to change"
    in_root "dpkg-reconfigure biwidget-tools biwidget-faceterm" >"$WORK/reconfigure.log" 2>&1 \
        || { cat "$WORK/reconfigure.log" >&2; fail "dpkg-reconfigure biwidget-tools biwidget-faceterm"; }
    cat "$WORK/reconfigure.log"
    expect "a second run changes nothing" \
        [ "$(grep -c -v -e '^biwidget-tools: store ready' "$WORK/reconfigure.log")" -eq 0 ]
    check_daemon_layout
    check_faceterm_account
}

purge() {
    step "purge: the logs go, the user store stays"
    stop_permd
    in_root "apt-get purge -y -q biwidget-common >/dev/null 2>&1"
    expect "no log folder after the purge" in_root "[ ! -e /var/log/biwidget ]"
    expect "the store after the purge" in_root "[ -f /var/lib/biwidget/perm_mng.db ]"
    expect "no settings after the purge" in_root "[ ! -e /etc/biwidget/settings.ini ]"
}

# A station of 1.0.0-1, whose libperm-mng-api1 held the service library as
# well, upgraded to SECOND: the library moves to libperm-mng-service1 and the
# host logs in through the daemon. The store of this build is removed first:
# its schema may be newer than 1.0.0-1 knows.
upgrade_from_previous() {
    step "the packages of 1.0.0-1 afresh: the service library in libperm-mng-api1"
    in_root "rm -f /var/lib/biwidget/perm_mng.db /var/lib/biwidget/perm_mng.db-*"
    install_debs /tmp/debs-previous
    expect "1.0.0-1's libperm-mng-api1 holds the service library" \
        in_root "dpkg -S /usr/lib/*/libperm_mng_service.so.1 | grep -q '^libperm-mng-api1: '"
    printf '%s\n' "$PASSWORD" | in_root "permctl add-user alice --password-stdin" >/dev/null \
        || fail "1.0.0-1: root adds alice"
    in_root "permctl add-group 10 operators --permissions login && permctl join alice 10" >/dev/null \
        || fail "1.0.0-1: alice joins operators"
    step "upgrade from 1.0.0-1 to the second revision"
    in_root "apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-confold /tmp/debs-2/*.deb" \
        >"$WORK/apt.log" 2>&1 || { tail -30 "$WORK/apt.log" >&2; fail "apt-get install /tmp/debs-2 over 1.0.0-1"; }
    local version
    version=$(dpkg-deb -f "$SECOND"/libperm-mng-service1_*.deb Version)
    expect "libperm-mng-service1 is installed" \
        [ "$(in_root "dpkg-query -W -f='\${Version}' libperm-mng-service1")" = "$version" ]
    expect "the service library is libperm-mng-service1's, and there" \
        in_root "dpkg -S /usr/lib/*/libperm_mng_service.so.1 | grep -q '^libperm-mng-service1: ' \
            && [ -f /usr/lib/x86_64-linux-gnu/libperm_mng_service.so.1.0.0 ]"
    expect "libperm-mng-api1 holds perm_mng_api alone" \
        in_root "dpkg -L libperm-mng-api1 | grep -q libperm_mng_api.so && ! dpkg -L libperm-mng-api1 | grep -q perm_mng_service"
    expect "permd finds every library" in_root "! ldd /usr/sbin/permd | grep -q 'not found'"
    start_permd
    check_login "after the upgrade from 1.0.0-1"
}

check_cmake_package
check_unit
make_root
check_host_packages
prepare_admin
follow_readme
check_face_models
check_login "first revision"
check_faceterm_daemon
check_foreign_store
previous_layout
upgrade
check_login "after the upgrade"
check_faceterm_daemon
purge
upgrade_from_previous
step "passed"
