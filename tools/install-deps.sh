#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when missing.
set -euo pipefail
PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    qt6-charts-dev libqt6opengl6-dev
    libqt6sql6-sqlite libqt6sql6-psql postgresql
    qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
    xvfb xauth imagemagick fonts-noto-cjk fonts-wqy-microhei
    qt6-translations-l10n
    socat mbpoll procps ccache
    python3-pymodbus python3-serial python3-serial-asyncio
    clang-14 libclang-rt-14-dev clang-format-14 valgrind
    help2man dpkg-dev file bash-completion
)
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
