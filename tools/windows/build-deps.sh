#!/usr/bin/env bash
# Cross-builds the libraries this project needs on Windows x86-64 from
# Debian's own sources: Qt 5 (qtbase, with Debian's patches and SQLite from
# Debian's sqlite3 source), libsodium and log4cplus, with MinGW-w64 (GCC,
# posix threads).
#
#   tools/windows/build-deps.sh
#
# Each library is built once per machine into a folder named after a hash
# of its inputs (source version, configure line, compiler), so different
# inputs never share a build; a change of recipe here that the configure
# line does not show bumps RECIPE. The folders live in the cache
# (BI_WINDOWS_CACHE, default ~/.cache/biwidget/windows), outside the clone;
# BI_WINDOWS_JOBS (default 6) sets the parallel jobs; BI_WINDOWS_FACE_ENGINE=ON
# builds the face engine's libraries too. The last line of standard output
# is the semicolon-separated prefix list for CMake.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${BI_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/biwidget/windows}
JOBS=${BI_WINDOWS_JOBS:-6}
HOST=x86_64-w64-mingw32
mkdir -p "$CACHE"
CACHE=$(cd "$CACHE" && pwd)
SRC=$CACHE/src

log() { echo "windows-deps: $*" >&2; }

"$HERE/debian-source.sh" "$SRC" qtbase-opensource-src sqlite3 libsodium log4cplus >&2

# The posix-thread flavour of the compilers under their plain names, so that
# Qt's mkspec (CROSS_COMPILE prefix) and autoconf's --host find them.
TOOLBIN=$CACHE/toolbin
mkdir -p "$TOOLBIN"
for tool in gcc g++ c++ cpp; do
    ln -sfn "/usr/bin/$HOST-$tool-posix" "$TOOLBIN/$HOST-$tool"
done
export PATH=$TOOLBIN:$PATH
COMPILER=$("$HOST-g++" --version | head -n1)

version_of() { dpkg-parsechangelog -l "$SRC/$1/debian/changelog" -S Version; }

RECIPE=1

# prefix_for NAME INPUTS...: the prefix for these inputs, by their hash.
prefix_for() {
    local name=$1
    shift
    local hash
    hash=$(printf '%s\n' "$@" "$COMPILER" "recipe $RECIPE" | sha256sum | cut -c1-12)
    echo "$CACHE/$name-$hash"
}

built() { [ -f "$1/.built" ]; }

# The SQLite amalgamation, generated from Debian's sqlite3 source, where
# Qt's SQLite driver expects it (Debian's qtbase tarball leaves it out).
sqlite_amalgamation() {
    local qt=$SRC/qtbase-opensource-src into
    into=$qt/src/3rdparty/sqlite
    [ -f "$into/sqlite3.c" ] && [ -f "$into/.version" ] && [ "$(cat "$into/.version")" = "$(version_of sqlite3)" ] && return
    log "generating the SQLite amalgamation"
    local work=$CACHE/build/sqlite3
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$work" && "$SRC/sqlite3/configure" --disable-tcl >/dev/null && make -j"$JOBS" sqlite3.c >/dev/null)
    mkdir -p "$into"
    cp "$work/sqlite3.c" "$work/sqlite3.h" "$work/sqlite3ext.h" "$into/"
    version_of sqlite3 >"$into/.version"
}

QT_CONFIGURE=(-xplatform win32-g++ -device-option "CROSS_COMPILE=$HOST-"
    -opensource -confirm-license -release -shared
    -nomake examples -nomake tests -no-dbus -no-icu
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
    -sql-sqlite -qt-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql
    -no-feature-tabletevent -opengl desktop)

build_qt() {
    sqlite_amalgamation
    local prefix
    prefix=$(prefix_for qt5 "qtbase $(version_of qtbase-opensource-src)" "sqlite $(version_of sqlite3)" "${QT_CONFIGURE[@]}")
    QT_PREFIX=$prefix
    built "$prefix" && return
    log "building Qt $(version_of qtbase-opensource-src) for $HOST in $prefix (once per machine)"
    # A build folder of these inputs that an earlier run left goes on.
    local work=$CACHE/build/${prefix##*/}
    rm -rf "$prefix"
    mkdir -p "$work"
    (cd "$work" && "$SRC/qtbase-opensource-src/configure" -prefix "$prefix" "${QT_CONFIGURE[@]}" >configure.log 2>&1) \
        || { tail -n 40 "$work/configure.log" >&2; exit 1; }
    (cd "$work" && make -j"$JOBS" >make.log 2>&1 && make install >install.log 2>&1) \
        || { tail -n 40 "$work/make.log" >&2; exit 1; }
    touch "$prefix/.built"
    rm -rf "$work"
}

build_sodium() {
    local prefix
    prefix=$(prefix_for libsodium "libsodium $(version_of libsodium)" "--host=$HOST --disable-static")
    SODIUM_PREFIX=$prefix
    built "$prefix" && return
    log "building libsodium $(version_of libsodium) for $HOST"
    local work=$CACHE/build/${prefix##*/}
    rm -rf "$work" "$prefix"
    cp -R "$SRC/libsodium" "$work"
    (cd "$work" && ./autogen.sh -s && ./configure --host="$HOST" --prefix="$prefix" --disable-static \
        && make -j"$JOBS" && make install) >"$CACHE/build/libsodium.log" 2>&1 \
        || { tail -n 40 "$CACHE/build/libsodium.log" >&2; exit 1; }
    touch "$prefix/.built"
    rm -rf "$work"
}

# Narrow characters (UNICODE off): the station logs in its local code page,
# and its callers hand log4cplus char strings.
LOG4CPLUS_CONFIGURE=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DUNICODE=OFF
    -DLOG4CPLUS_BUILD_TESTING=OFF -DLOG4CPLUS_BUILD_LOGGINGSERVER=OFF -DWITH_UNIT_TESTS=OFF
    -DLOG4CPLUS_ENABLE_DECORATED_LIBRARY_NAME=ON
    # Its thread pool, joined while the DLL unloads at exit, hangs the process.
    -DLOG4CPLUS_ENABLE_THREAD_POOL=OFF)

build_log4cplus() {
    local prefix
    prefix=$(prefix_for log4cplus "log4cplus $(version_of log4cplus)" "${LOG4CPLUS_CONFIGURE[@]}")
    LOG4CPLUS_PREFIX=$prefix
    built "$prefix" && return
    log "building log4cplus $(version_of log4cplus) for $HOST"
    local work=$CACHE/build/${prefix##*/}
    rm -rf "$work" "$prefix"
    (cmake -S "$SRC/log4cplus" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${LOG4CPLUS_CONFIGURE[@]}" \
        && cmake --build "$work" -j"$JOBS" && cmake --install "$work") >"$CACHE/build/log4cplus.log" 2>&1 \
        || { tail -n 40 "$CACHE/build/log4cplus.log" >&2; exit 1; }
    touch "$prefix/.built"
    rm -rf "$work"
}

# The face engine's libraries, with BI_WINDOWS_FACE_ENGINE=ON: zlib, libjpeg
# and libpng (Debian's opencv source carries none of OpenCV's 3rdparty
# folder), OpenCV's core, imgproc, imgcodecs and videoio, and dlib, all in
# one prefix. Media Foundation is off: OpenCV 4.6's cap_msmf.cpp does not
# compile with MinGW-w64's headers; DirectShow gives videoio its cameras.
FACE_LIBS=(zlib libjpeg-turbo libpng1.6 opencv dlib)
OPENCV_CONFIGURE=(-DBUILD_LIST=core,imgproc,imgcodecs,videoio -DBUILD_SHARED_LIBS=ON
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF
    -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF
    -DBUILD_ZLIB=OFF -DBUILD_JPEG=OFF -DBUILD_PNG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF -DBUILD_OPENJPEG=OFF
    -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF -DBUILD_ITT=OFF -DBUILD_IPP_IW=OFF
    -DWITH_JPEG=ON -DWITH_PNG=ON -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF
    -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF
    -DWITH_IMGCODEC_PFM=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_MSMF=OFF -DWITH_DSHOW=ON
    -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_EIGEN=OFF -DWITH_OPENCL=OFF -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF
    -DWITH_QUIRC=OFF -DWITH_ADE=OFF -DWITH_OPENMP=OFF -DWITH_1394=OFF -DWITH_VTK=OFF -DWITH_QT=OFF
    -DWITH_GTK=OFF -DWITH_WIN32UI=OFF -DWITH_DIRECTX=OFF -DWITH_OBSENSOR=OFF)
# No BLAS (none cross-built), no GUI, and images through OpenCV only.
DLIB_CONFIGURE=(-DBUILD_SHARED_LIBS=OFF -DDLIB_NO_GUI_SUPPORT=ON -DDLIB_USE_BLAS=OFF -DDLIB_USE_LAPACK=OFF
    -DDLIB_USE_CUDA=OFF -DDLIB_JPEG_SUPPORT=OFF -DDLIB_PNG_SUPPORT=OFF -DDLIB_GIF_SUPPORT=OFF
    -DDLIB_WEBP_SUPPORT=OFF -DDLIB_LINK_WITH_SQLITE3=OFF -DDLIB_USE_FFTW=OFF -DDLIB_USE_MKL_FFT=OFF)

build_face_libs() {
    "$HERE/debian-source.sh" "$SRC" "${FACE_LIBS[@]}" >&2
    local versions=() lib
    for lib in "${FACE_LIBS[@]}"; do versions+=("$lib $(version_of "$lib")"); done
    local prefix
    prefix=$(prefix_for face "${versions[@]}" "${OPENCV_CONFIGURE[@]}" "${DLIB_CONFIGURE[@]}")
    FACE_PREFIX=$prefix
    built "$prefix" && return
    log "building zlib, libjpeg, libpng, OpenCV and dlib for $HOST in $prefix (once per machine)"
    local work=$CACHE/build/${prefix##*/}
    rm -rf "$work" "$prefix"
    mkdir -p "$work" "$prefix/include" "$prefix/lib"
    local cross=(-DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix")
    local zlib=(-DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include")
    (
        set -e
        # zlib static, into the libraries that use it: Debian's source has
        # no win32 folder, whose resource file the DLL's build needs.
        cmake -S "$SRC/zlib" -B "$work/zlib" "${cross[@]}"
        cmake --build "$work/zlib" -j"$JOBS" --target zlibstatic
        cp "$SRC/zlib/zlib.h" "$work/zlib/zconf.h" "$prefix/include/"
        cp "$work/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
        cmake -S "$SRC/libjpeg-turbo" -B "$work/jpeg" "${cross[@]}" -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
        cmake --build "$work/jpeg" -j"$JOBS" && cmake --install "$work/jpeg"
        cmake -S "$SRC/libpng1.6" -B "$work/png" "${cross[@]}" "${zlib[@]}" -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
        cmake --build "$work/png" -j"$JOBS" && cmake --install "$work/png"
        cmake -S "$SRC/opencv" -B "$work/opencv" "${cross[@]}" "${OPENCV_CONFIGURE[@]}" "${zlib[@]}" \
            -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.dll.a" \
            -DPNG_PNG_INCLUDE_DIR="$prefix/include" -DPNG_LIBRARY="$prefix/lib/libpng16.dll.a"
        cmake --build "$work/opencv" -j"$JOBS" && cmake --install "$work/opencv"
        cmake -S "$SRC/dlib/dlib" -B "$work/dlib" "${cross[@]}" "${DLIB_CONFIGURE[@]}" -DSOVERSION="$(version_of dlib | cut -d+ -f1)"
        cmake --build "$work/dlib" -j"$JOBS" && cmake --install "$work/dlib"
        # Its pkg-config file names the system's libraries without -l; its
        # CMake package names them right.
        rm -f "$prefix/lib/pkgconfig/dlib-1.pc"
    ) >"$CACHE/build/face.log" 2>&1 || { tail -n 40 "$CACHE/build/face.log" >&2; exit 1; }
    touch "$prefix/.built"
    rm -rf "$work"
}

mkdir -p "$CACHE/build"
build_sodium
build_log4cplus
build_qt
if [ "${BI_WINDOWS_FACE_ENGINE:-OFF}" = ON ]; then
    build_face_libs
    echo "$QT_PREFIX;$SODIUM_PREFIX;$LOG4CPLUS_PREFIX;$FACE_PREFIX"
else
    echo "$QT_PREFIX;$SODIUM_PREFIX;$LOG4CPLUS_PREFIX"
fi
