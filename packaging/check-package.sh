#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it on this
# machine, tries the installed programs, manual pages and desktop files, and
# removes the package again. Prints how long each step took.
# Usage: packaging/check-package.sh   (BUILD=build by default; needs root or sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
start=$SECONDS
step() { printf '== %s (%ds)\n' "$1" $((SECONDS - start)); }

step "tools"
tools/install-deps.sh
CHECK_TOOLS=(lintian desktop-file-utils appstream man-db)
missing=()
for p in "${CHECK_TOOLS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

step "build and package"
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb=$(ls "$BUILD"/tk40m_"$version"-*_*.deb)
[ "$(echo "$deb" | wc -l)" -eq 1 ] || { echo "expected one package, found: $deb"; exit 1; }
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

step "lintian"
# Errors fail the step; warnings are shown (the README lists those left).
lintian --fail-on error --display-info "$deb"

step "install"
removed=0
remove() {
    ((removed)) && return
    removed=1
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq tk40m >/dev/null
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "./$deb"

step "installed programs"
for prog in tk40m tk40m-sim tk40m-console; do
    [ "$(command -v "$prog")" = "/usr/bin/$prog" ] || { echo "$prog is not /usr/bin/$prog"; exit 1; }
    got=$("$prog" --version)
    [ "$got" = "$prog $version" ] || { echo "$prog --version says '$got', not '$prog $version'"; exit 1; }
    echo "$got"
done
tk40m-sim --help | head -3
# The console runs offscreen for a few seconds, with a settings folder of its
# own; it must still be running when it is stopped.
conf=$(mktemp -d)
rc=0
XDG_CONFIG_HOME=$conf QT_QPA_PLATFORM=offscreen timeout 4 tk40m-console || rc=$?
[ "$rc" -eq 124 ] || { echo "the installed console ended by itself with $rc"; exit 1; }
echo "tk40m-console ran 4 s offscreen"
# The English interface is built into the program; a bad --lang is refused.
rc=0
XDG_CONFIG_HOME=$conf QT_QPA_PLATFORM=offscreen timeout 2 tk40m-console --lang en || rc=$?
[ "$rc" -eq 124 ] || { echo "the installed console with --lang en ended by itself with $rc"; exit 1; }
rc=0
tk40m-console --lang xx 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || { echo "the installed console took --lang xx (exit $rc)"; exit 1; }
rm -rf "$conf"
echo "tk40m-console ran 2 s in English; --lang xx refused"

step "manual pages, desktop entry, metainfo, completion"
for page in tk40m tk40m-sim tk40m-console; do
    man -w "$page"
done
desktop-file-validate /usr/share/applications/tk40m-console.desktop
appstreamcli validate --no-net /usr/share/metainfo/*tk40m*.metainfo.xml
for size in 16 22 24 32 48 64 128 256; do
    test -s "/usr/share/icons/hicolor/${size}x${size}/apps/tk40m-console.png"
done
test -s /usr/share/bash-completion/completions/tk40m

step "remove"
remove
trap - EXIT
if command -v tk40m >/dev/null; then
    echo "tk40m is still installed"
    exit 1
fi
step "done"
