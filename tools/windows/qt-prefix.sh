#!/usr/bin/env bash
# Builds the Qt prefix the Windows programs are built against, from Debian's
# own source packages, with Debian's MinGW-w64 cross compiler: qtbase (Core,
# Gui, Widgets, Network, PrintSupport, Sql with SQLite and PostgreSQL, Test;
# the windows platform plugin and styles), qtserialport, qtcharts, libpq for
# the PostgreSQL driver, and the Qt translations the console loads.
#
#   tools/windows/qt-prefix.sh SOURCES PREFIX
#
# SOURCES holds what `apt-get source` unpacked (qt6-base-*, qt6-serialport-*,
# qt6-charts-*, qt6-translations-*, sqlite3-*, postgresql-15-*); PREFIX is
# made new. This file is the recipe: tools/build-windows.sh keys its cache on
# its content, so a change here builds the prefix again.
set -euo pipefail
SOURCES=$(realpath "$1")
PREFIX=$2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tk40m-qt-prefix.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

src() { # the one unpacked folder of a source package
    local d
    d=$(find "$SOURCES" -mindepth 1 -maxdepth 1 -type d -name "$1-[0-9]*" | sort | tail -n 1)
    [ -n "$d" ] || { echo "qt-prefix: no source of $1 in $SOURCES" >&2; exit 1; }
    echo "$d"
}
timed() { # label command...: runs it, its output in a log shown only on failure
    local label=$1 start=$SECONDS log=$WORK/$1.log rc
    shift
    # In a subshell of its own, not tested by an if: there errexit holds.
    set +e
    (
        set -e
        "$@"
    ) >"$log" 2>&1
    rc=$?
    set -e
    if [ $rc -ne 0 ]; then
        tail -n 60 "$log" >&2
        echo "qt-prefix: $label failed (log above)" >&2
        exit 1
    fi
    echo "qt-prefix: $label $((SECONDS - start)) s"
}

rm -rf "$PREFIX"
mkdir -p "$PREFIX"

# libpq, for Qt's PostgreSQL driver: the client library alone, without TLS
# (Debian has no OpenSSL for MinGW), readline, zlib or ICU.
build_libpq() {
    local pg
    pg=$(src postgresql-15)
    mkdir -p "$WORK/pg" && cd "$WORK/pg"
    "$pg/configure" --host=$HOST --prefix="$PREFIX" \
        CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib \
        --without-readline --without-zlib --without-icu --without-openssl \
        --without-gssapi --without-ldap --without-llvm --without-lz4 --without-zstd
    make -j"$JOBS" -C src/include
    make -j"$JOBS" -C src/common
    make -j"$JOBS" -C src/port
    make -j"$JOBS" -C src/interfaces/libpq
    make -C src/include install
    make -C src/interfaces/libpq install
    # The driver needs these two headers only; the server's are not wanted.
    rm -rf "$PREFIX/include/postgresql/server"
}
timed libpq build_libpq

# qtbase. Debian's +dfsg source has no SQLite amalgamation: it is made from
# Debian's sqlite3 source package.
build_qtbase() {
    local base sqlite
    base=$(src qt6-base)
    sqlite=$(src sqlite3)
    mkdir -p "$WORK/sqlite" && cd "$WORK/sqlite"
    "$sqlite/configure" >/dev/null
    make sqlite3.c
    mkdir -p "$base/src/3rdparty/sqlite"
    cp sqlite3.c sqlite3.h sqlite3ext.h "$base/src/3rdparty/sqlite/"
    cmake -S "$base" -B "$WORK/qtbase" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_tabletevent=OFF -DFEATURE_openssl=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF \
        -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=OFF \
        -DFEATURE_sql_psql=ON -DPostgreSQL_ROOT="$PREFIX" \
        -DPostgreSQL_INCLUDE_DIR="$PREFIX/include" \
        -DPostgreSQL_LIBRARY_RELEASE="$PREFIX/lib/libpq.a"
    grep -q "QT_FEATURE_sql_psql:INTERNAL=ON" "$WORK/qtbase/CMakeCache.txt" ||
        { echo "qt-prefix: the PostgreSQL driver was not configured" >&2; return 1; }
    cmake --build "$WORK/qtbase" -j"$JOBS"
    cmake --install "$WORK/qtbase"
}
timed qtbase build_qtbase

# The add-on modules, through the prefix's own cross toolchain.
build_module() {
    local dir
    dir=$(src "$1")
    cmake -S "$dir" -B "$WORK/$1" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    cmake --build "$WORK/$1" -j"$JOBS"
    cmake --install "$WORK/$1"
}
timed qtserialport build_module qt6-serialport
timed qtcharts build_module qt6-charts

# The translations of Qt's own texts (dialog buttons and the like) that the
# console loads beside its own: made with the build machine's lrelease.
build_translations() {
    local tr out=$PREFIX/translations
    tr=$(src qt6-translations)
    mkdir -p "$out"
    for ts in "$tr"/translations/qtbase_*.ts "$tr"/translations/qtserialport_*.ts; do
        [ -e "$ts" ] || continue
        /usr/lib/qt6/bin/lrelease -silent "$ts" -qm "$out/$(basename "${ts%.ts}").qm"
    done
    ls "$out"/qtbase_zh_CN.qm >/dev/null
}
timed translations build_translations

echo "qt-prefix: $(du -sh "$PREFIX" | cut -f1) in $PREFIX"
