#!/usr/bin/env bash
# Tries the Debian packages as a station would get them:
#
#   tools/package-test.sh FIRST_DEBS_DIR SECOND_DEBS_DIR
#
# FIRST and SECOND hold the packages of two revisions of the same build
# ("./build.sh package-test" makes both). The script checks the CMake package
# of biwidget-dev from the host, then installs FIRST into a bare Debian 12 root
# (debootstrap minbase; the root is cached as a tarball in BI_ROOT_CACHE,
# default /var/cache/biwidget-package-test), sets a station up there with the
# installed permctl, logs in with the installed bihost by a script without
# TQM_PRODUCT_HOME, upgrades to SECOND in place and checks that the settings
# and the store are kept, and finally purges. It also checks the face
# terminal's systemd unit of the package build (BI_PACKAGE_BUILD, default
# build-package), and in the root that the unit is installed but not
# enabled, and that the installed fetch script installs the face models
# into /var/lib/biwidget/face-models (from its cache, filled with the model
# files of BI_FACE_MODELS, default the package build's data/face-models, so
# the root downloads no dlib source). Needs root; apt inside the root needs
# Debian's archive.
set -euo pipefail

[ $# -eq 2 ] || { sed -n '2,23s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "package-test: needs root (chroot, mounts)" >&2; exit 2; }
FIRST=$(cd "$1" && pwd)
SECOND=$(cd "$2" && pwd)
ROOT_SRC=$(cd "$(dirname "$0")/.." && pwd)
UNIT=${BI_PACKAGE_BUILD:-$ROOT_SRC/build-package}/packaging/debian/biwidget-faceterm/biwidget-faceterm.service
FACE_MODELS=${BI_FACE_MODELS:-${BI_PACKAGE_BUILD:-$ROOT_SRC/build-package}/data/face-models}
CACHE=${BI_ROOT_CACHE:-/var/cache/biwidget-package-test}
TARBALL=$CACHE/bookworm-minbase.tar
WORK=$(mktemp -d /var/tmp/bi-package-test.XXXXXX)
CHROOT=$WORK/root
MOUNTS=()

step() { echo "package-test: $*"; }
fail() { echo "package-test: FAILED: $*" >&2; exit 1; }

cleanup() {
    local i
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
    for deb in "$FIRST"/biwidget-dev_*.deb "$FIRST"/lib*.deb; do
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
    step "face terminal: program, manual page, unit installed, not enabled; its user in video and biwidget"
    expect "faceterm runs" in_root "faceterm --help >/dev/null"
    expect "the face engine's library with its soname" \
        in_root "ldd /usr/bin/faceterm | grep -q 'libface_engine.so.1 => /'"
    expect "faceterm's manual page" in_root "[ -f /usr/share/man/man1/faceterm.1.gz ]"
    expect "the unit is installed" in_root "[ -f /lib/systemd/system/biwidget-faceterm.service ]"
    expect "the unit is not enabled" \
        in_root "[ ! -e /etc/systemd/system/multi-user.target.wants/biwidget-faceterm.service ]"
    expect "biwidget-faceterm in video and biwidget" \
        in_root "id -nG biwidget-faceterm | tr ' ' '\\n' | grep -qx video && id -nG biwidget-faceterm | tr ' ' '\\n' | grep -qx biwidget"
}

# The administrator's step of docs/packaging.md: the installed script fetches
# the models into the station's models folder, where permctl finds them.
check_face_models() {
    step "face models: the installed fetch script fills /var/lib/biwidget/face-models"
    [ -f "$FACE_MODELS/dlib_face_recognition_resnet_model_v1.dat" ] || fail "no model files in $FACE_MODELS"
    local cache=$CHROOT/root/.cache/biwidget/dlib-face
    mkdir -p "$cache/models" "$cache/examples/johns" "$cache/examples/faces"
    cp "$FACE_MODELS"/*.dat "$cache/models/"
    expect "the models folder belongs to root" \
        in_root "[ \"\$(stat -c '%U:%G' /var/lib/biwidget/face-models)\" = 'root:root' ]"
    expect "fetch-face-models.sh finds its checksums and installs the models" \
        in_root "HOME=/root /usr/libexec/biwidget/fetch-face-models.sh /var/lib/biwidget/face-models"
    expect "the models pass their checksums" \
        in_root "cd /var/lib/biwidget/face-models && grep -v ' shape_predictor_68_' /usr/share/biwidget/face-models.sha256 | sha256sum --check --status"
    expect "permctl finds the models" as_user biwidget "permctl info | grep -q '^faceModelTag: dlib-resnet-v1-'"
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
    mkdir -p "$CHROOT/tmp/debs-1" "$CHROOT/tmp/debs-2"
    cp "$FIRST"/*.deb "$CHROOT/tmp/debs-1/"
    cp "$SECOND"/*.deb "$CHROOT/tmp/debs-2/"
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

check_layout() {
    step "layout: conffiles, system user, folders"
    expect "settings.ini is a conffile" \
        in_root "dpkg-query -W -f='\${Conffiles}' biwidget-common | grep -q ' /etc/biwidget/settings.ini '"
    expect "system user biwidget" in_root "getent passwd biwidget >/dev/null"
    for dir in /var/lib/biwidget /var/log/biwidget; do
        expect "$dir owned by biwidget:biwidget, 2770" \
            in_root "[ \"\$(stat -c '%U:%G %a' $dir)\" = 'biwidget:biwidget 2770' ]"
    done
    expect "manual pages" in_root "[ -f /usr/share/man/man1/permctl.1.gz ] && [ -f /usr/share/man/man1/bihost.1.gz ]"
    expect "the packaged settings ask for the group's access" \
        in_root "grep -qx 'group_access=true' /etc/biwidget/settings.ini"
    expect "the English translation beside the plugin" in_root "[ -f /usr/share/biwidget/translations/BIWidget_en.qm ]"
}

PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')

set_up_station() {
    step "station set-up with the installed permctl, as the station's user"
    in_root "useradd --create-home --groups biwidget station"
    # An administrator's strict umask: the store is still made for the
    # group, as the settings ask ([files] group_access).
    in_root "umask 077; runuser -u biwidget -- permctl init" >/dev/null
    as_user biwidget "permctl add-group 1 operators --permissions login" >/dev/null
    printf '%s\n' "$PASSWORD" | as_user biwidget "permctl add-user alice --password-stdin" >/dev/null
    as_user biwidget "permctl join alice 1" >/dev/null
    expect "the store is biwidget:biwidget 0660, for the group and no one else" \
        in_root "[ \"\$(stat -c '%U:%G %a' /var/lib/biwidget/perm_mng.db)\" = 'biwidget:biwidget 660' ]"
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

check_login() {
    step "login with the installed bihost, without TQM_PRODUCT_HOME ($1)"
    local transcript
    transcript=$(host_login) || fail "bihost: $transcript $(cat "$WORK/bihost.err")"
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

# A store that the host's account may not write: the log says why.
check_foreign_store() {
    step "a store of another user is named in the log"
    in_root "chown root:root /var/lib/biwidget/perm_mng.db* && chmod 644 /var/lib/biwidget/perm_mng.db*"
    host_login >/dev/null || true
    expect "the log tells that the store is not writable" \
        in_root "grep -q 'perm_mng.db.*not writable' /var/log/biwidget/station.log"
    in_root "grep 'not writable' /var/log/biwidget/station.log | tail -1"
    in_root "chown biwidget:biwidget /var/lib/biwidget/perm_mng.db* && chmod 660 /var/lib/biwidget/perm_mng.db*"
}

upgrade() {
    step "upgrade in place to the second revision"
    in_root "sed -i 's/^lockout_failures=5/lockout_failures=7/' /etc/biwidget/settings.ini"
    install_debs /tmp/debs-2
    local version
    version=$(in_root "dpkg-query -W -f='\${Version}' biwidget-common")
    [ "$version" = "$(dpkg-deb -f "$SECOND"/biwidget-common_*.deb Version)" ] \
        || fail "biwidget-common is $version after the upgrade"
    expect "the administrator's settings are kept" \
        in_root "grep -q '^lockout_failures=7' /etc/biwidget/settings.ini"
    expect "the store is kept" in_root "runuser -u biwidget -- permctl users | grep -q alice"
    for dir in /var/lib/biwidget /var/log/biwidget; do
        expect "$dir keeps its owner" \
            in_root "[ \"\$(stat -c '%U:%G %a' $dir)\" = 'biwidget:biwidget 2770' ]"
    done
}

purge() {
    step "purge: the logs go, the user store stays"
    in_root "apt-get purge -y -q biwidget-common >/dev/null 2>&1"
    expect "no log folder after the purge" in_root "[ ! -e /var/log/biwidget ]"
    expect "the store after the purge" in_root "[ -f /var/lib/biwidget/perm_mng.db ]"
    expect "no settings after the purge" in_root "[ ! -e /etc/biwidget/settings.ini ]"
}

check_cmake_package
check_unit
make_root
step "install the first revision"
install_debs /tmp/debs-1
check_layout
check_faceterm
set_up_station
check_face_models
check_login "first revision"
check_foreign_store
upgrade
check_login "after the upgrade"
purge
step "passed"
