#!/usr/bin/env bash
# Screenshots of the console as a user sees it at start-up: the splash screen
# at 0.7 s and the main window at 2.5 s, on a virtual 1280x1024 display (Xvfb).
# Builds nothing.
#
# Usage: tools/screenshot.sh [path/to/tk40m-console] [output directory] [console options]
#   defaults: build/src/app/tk40m-console, and screenshots/ next to build/src;
#   console options such as --lang en are handed to the console
#
# When the module simulator (apps/sim/tk40m-sim of the same build) is there,
# it is started on a pseudo-terminal and mapped to COM1 in a private settings
# file, so the port list shows a port instead of the message "未发现串口!".
# Your own settings are never read or written.
# Needs: xvfb (xvfb-run), imagemagick (import, convert), fonts-noto-cjk.
set -euo pipefail

CONSOLE=${1:-build/src/app/tk40m-console}
BUILD_DIR=$(cd "$(dirname "$CONSOLE")/../.." && pwd)
OUT=${2:-$BUILD_DIR/screenshots}
shift $(($# < 2 ? $# : 2))
[ -x "$CONSOLE" ] || { echo "no console executable at $CONSOLE" >&2; exit 1; }
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
CONSOLE=$(cd "$(dirname "$CONSOLE")" && pwd)/$(basename "$CONSOLE")

WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

SIM="$BUILD_DIR/apps/sim/tk40m-sim"
if [ -x "$SIM" ]; then
    LINK="$WORK/tk40m-sim.tty"
    "$SIM" --link "$LINK" >"$WORK/sim.log" 2>&1 &
    SIM_PID=$!
    for _ in $(seq 50); do [ -e "$LINK" ] && break; sleep 0.1; done
    printf '[Config]\nBaudrate=5\nComPort=0\n[Ports]\nCOM1=%s\n' "$LINK" >"$WORK/tk40m-console.conf"
else
    echo "no simulator at $SIM: the console will find no port and say so" >&2
fi
export XDG_CONFIG_HOME="$WORK"

# Both windows open centred; without a window manager they carry no frame,
# so their client areas sit exactly here on the 1280x1024 screen.
SPLASH_CROP=801x712+239+156

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    console=$1 out=$2
    shift 2
    "$console" "$@" & APP=$!
    sleep 0.7
    /usr/bin/import -window root "$out/root-splash.png"
    sleep 1.8
    /usr/bin/import -window root "$out/root-main.png"
    kill $APP 2>/dev/null || true
    wait $APP 2>/dev/null || true' _ "$CONSOLE" "$WORK" "$@"

/usr/bin/convert "$WORK/root-splash.png" -crop "$SPLASH_CROP" +repage "$OUT/splash.png"
# The window with its menu bar and status bar, cut out of the black screen.
/usr/bin/convert "$WORK/root-main.png" -bordercolor black -border 1 -trim +repage "$OUT/main.png"
cp "$WORK/root-main.png" "$OUT/screen-at-2.5s.png"
echo "splash screen (0.7 s): $OUT/splash.png"
echo "main window (2.5 s):   $OUT/main.png"
echo "whole screen (2.5 s):  $OUT/screen-at-2.5s.png"
