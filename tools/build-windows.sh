#!/usr/bin/env bash
# Builds the console and the client for 64-bit Windows, here on Debian, and
# makes both packages: build-windows/tk40m-VERSION-win64.zip and
# build-windows/tk40m-VERSION-setup.exe.
#
#   tools/build-windows.sh
#
# It installs what it needs with apt (run as root, or with sudo), builds the
# Qt prefix from Debian's own source packages once into a cache
# (~/.cache/tk40m/, keyed by the packages' versions and the recipe
# tools/windows/qt-prefix.sh; reused when present), renders the icon with the
# Linux build's icon renderer, cross-builds the project into build-windows/
# and packs it. Each step's time is printed when it ends.
# BUILD_WINDOWS (build-windows), HOST_BUILD (build, the Linux build whose icon
# renderer is used) and TK40M_CACHE (~/.cache/tk40m) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${BUILD_WINDOWS:-build-windows}
HOST_BUILD=${HOST_BUILD:-build}
CACHE=${TK40M_CACHE:-$HOME/.cache/tk40m}
MINGW=x86_64-w64-mingw32
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

step() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== build-windows: $name $((SECONDS - start)) s"
}

# --- What the build needs -------------------------------------------------
WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis wine wine64 zstd
    dpkg-dev tcl perl bison flex python3 xz-utils
    x11-utils xdotool poppler-utils
)
install_packages() {
    tools/install-deps.sh
    local missing=() p
    for p in "${WINDOWS_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "installing: ${missing[*]}"
        $SUDO apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"
    fi
}

# Source packages come from the machine's own apt sources: a deb-src entry is
# made from each deb entry there when there is none.
ensure_deb_src() {
    if grep -qsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; then
        apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Version:' && return 0
    else
        local f
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -e "$f" ] || continue
            sed 's/^Types: deb$/Types: deb-src/' "$f" |
                $SUDO tee "/etc/apt/sources.list.d/tk40m-src-$(basename "$f")" >/dev/null
        done
        if [ -s /etc/apt/sources.list ]; then
            grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
                $SUDO tee /etc/apt/sources.list.d/tk40m-src.list >/dev/null
        fi
    fi
    $SUDO apt-get update -qq
}

SOURCE_PACKAGES=(qt6-base qt6-serialport qt6-charts qt6-translations sqlite3 postgresql-15)
source_version() {
    apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}

# --- The Qt prefix ---------------------------------------------------------
qt_prefix() {
    local key="recipe $(sha256sum tools/windows/qt-prefix.sh cmake/mingw-w64-x86_64.cmake | cut -c1-64 | tr '\n' ' ')"
    local p v
    for p in "${SOURCE_PACKAGES[@]}"; do
        v=$(source_version "$p")
        [ -n "$v" ] || { echo "build-windows: no source package $p" >&2; exit 1; }
        key+=" $p=$v"
    done
    key+=" mingw=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
    local qtversion
    qtversion=$(source_version qt6-base | sed 's/[+~-].*//')
    PREFIX=$CACHE/qt-$qtversion-win64-$(echo "$key" | sha256sum | cut -c1-12)
    if [ -f "$PREFIX/.complete" ]; then
        echo "build-windows: Qt prefix cached in $PREFIX"
        return 0
    fi
    echo "build-windows: building the Qt prefix $PREFIX ($key)"
    local sources=$CACHE/sources
    rm -rf "$sources" "$PREFIX.new"
    mkdir -p "$sources"
    local specs=()
    for p in "${SOURCE_PACKAGES[@]}"; do
        specs+=("$p=$(source_version "$p")")
    done
    (cd "$sources" && apt-get source -qq "${specs[@]}" >/dev/null 2>&1) ||
        (cd "$sources" && apt-get source "${specs[@]}")
    tools/windows/qt-prefix.sh "$sources" "$PREFIX.new"
    echo "$key" >"$PREFIX.new/.complete"
    rm -rf "$PREFIX"
    mv "$PREFIX.new" "$PREFIX"
    rm -rf "$sources"
    # Older prefixes of other keys are not used again.
    find "$CACHE" -mindepth 1 -maxdepth 1 -name "qt-*-win64-*" ! -path "$PREFIX" -exec rm -rf {} +
}

# --- The icon --------------------------------------------------------------
# Rendered by the Linux build's icon renderer from the window's own drawing,
# in the sizes Windows uses, and packed into one .ico.
render_icon() {
    [ -f "$HOST_BUILD/build.ninja" ] || cmake -S . -B "$HOST_BUILD" -G Ninja >/dev/null
    cmake --build "$HOST_BUILD" --target tk40m-iconrender >/dev/null
    local dir=$OUT/icon
    rm -rf "$dir"
    mkdir -p "$dir"
    QT_QPA_PLATFORM=offscreen "$HOST_BUILD/packaging/tk40m-iconrender" "$dir" tk40m-console \
        16 24 32 48 64 256
    convert "$dir"/{16x16,24x24,32x32,48x48,64x64,256x256}/apps/tk40m-console.png \
        "$dir/tk40m-console.ico"
}

# --- The cross-build -------------------------------------------------------
cross_build() {
    mkdir -p "$OUT"
    # tools/test-windows.sh runs the programs against this prefix's DLLs.
    echo "$PREFIX" >"$OUT/qt-prefix"
    cmake -S . -B "$OUT" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/tools/windows/wine-run.sh" \
        -DTK40M_WINDOWS_ICON="$ROOT/$OUT/icon/tk40m-console.ico" >/dev/null
    cmake --build "$OUT" -j"$(nproc)"
}

# --- The packages ----------------------------------------------------------
# The DLLs a PE file names, found in the Qt prefix or MinGW's runtime;
# system DLLs are found in neither and are not shipped.
dll_dirs() {
    echo "$PREFIX/bin"
    dirname "$($MINGW-g++-posix -print-libgcc-file-name)"
    echo "/usr/$MINGW/lib"
}
copy_dependencies() {
    local dest=$1 queue=() seen=" " f dll d found
    for f in "$dest"/*.exe "$dest"/*/*.dll; do queue+=("$f"); done
    while ((${#queue[@]})); do
        f=${queue[0]}
        queue=("${queue[@]:1}")
        for dll in $($MINGW-objdump -p "$f" | awk '/DLL Name:/ {print $3}'); do
            case "$seen" in *" ${dll,,} "*) continue ;; esac
            seen+="${dll,,} "
            # Windows' names know no case ("LIBPQ.dll" is libpq.dll).
            found=""
            for d in $(dll_dirs); do
                found=$(find "$d" -maxdepth 1 -iname "$dll" | head -n 1)
                [ -n "$found" ] && break
            done
            [ -n "$found" ] || continue
            cp "$found" "$dest/"
            queue+=("$dest/$(basename "$found")")
        done
    done
}

VERSION=""
package() {
    VERSION=$(sed -n 's/^project(tk40m VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    local name=tk40m-$VERSION-win64
    local stage=$OUT/stage/$name
    rm -rf "$OUT/stage"
    mkdir -p "$stage"/{platforms,styles,sqldrivers,translations}
    # Qt puts every Windows executable at the top of the build folder, beside
    # the DLLs it builds.
    cp "$OUT/tk40m.exe" "$OUT/tk40m-console.exe" "$stage/"
    cp "$OUT/packaging/windows/qt.conf" "$OUT/icon/tk40m-console.ico" "$stage/"
    cp "$PREFIX/plugins/platforms/qwindows.dll" "$stage/platforms/"
    cp "$PREFIX/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
    cp "$PREFIX/plugins/sqldrivers/qsqlite.dll" "$PREFIX/plugins/sqldrivers/qsqlpsql.dll" \
        "$stage/sqldrivers/"
    cp "$PREFIX"/translations/qtbase_zh_CN.qm "$PREFIX"/translations/qtserialport_zh_CN.qm \
        "$stage/translations/" 2>/dev/null || cp "$PREFIX"/translations/qtbase_zh_CN.qm "$stage/translations/"
    copy_dependencies "$stage"
    find "$stage" -name "*.exe" -o -name "*.dll" | xargs $MINGW-strip --strip-unneeded
    rm -f "$OUT/$name.zip"
    (cd "$OUT/stage" && cmake -E tar cf "../$name.zip" --format=zip "$name")
    echo "build-windows: $OUT/$name.zip $(du -h "$OUT/$name.zip" | cut -f1)" \
        "($(du -sh "$stage" | cut -f1) unpacked)"

    # The installer: the same files, each named in the install and the
    # uninstall list.
    local lists=$OUT/stage/nsis
    mkdir -p "$lists"
    : >"$lists/install.nsh"
    : >"$lists/uninstall.nsh"
    local dir rel file
    while IFS= read -r dir; do
        rel=${dir#"$stage"}
        rel=${rel#/}
        echo "SetOutPath \"\$INSTDIR${rel:+\\${rel//\//\\}}\"" >>"$lists/install.nsh"
        for file in "$dir"/*; do
            [ -f "$file" ] || continue
            echo "File \"$ROOT/$file\"" >>"$lists/install.nsh"
            echo "Delete \"\$INSTDIR${rel:+\\${rel//\//\\}}\\$(basename "$file")\"" >>"$lists/uninstall.nsh"
        done
    done < <(find "$stage" -type d | sort)
    echo "SetOutPath \"\$INSTDIR\"" >>"$lists/install.nsh"
    find "$stage" -mindepth 1 -type d | sort -r | while IFS= read -r dir; do
        rel=${dir#"$stage"/}
        echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >>"$lists/uninstall.nsh"
    done
    makensis -V2 -DSTAGE="$ROOT/$stage" -DOUTFILE="$ROOT/$OUT/tk40m-$VERSION-setup.exe" \
        -DINSTALL_LIST="$ROOT/$lists/install.nsh" -DUNINSTALL_LIST="$ROOT/$lists/uninstall.nsh" \
        "$OUT/packaging/windows/tk40m.nsi"
    echo "build-windows: $OUT/tk40m-$VERSION-setup.exe $(du -h "$OUT/tk40m-$VERSION-setup.exe" | cut -f1)"
}

step "packages" install_packages
step "deb-src" ensure_deb_src
step "Qt prefix" qt_prefix
step "icon" render_icon
step "cross-build" cross_build
step "packages made" package
