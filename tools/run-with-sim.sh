#!/usr/bin/env bash
# Installs what is missing, builds, starts the module simulator on a
# pseudo-terminal and the console attached to it as COM1.
#
# The console gets a private settings location (build/run-config), never your
# own settings: its [Ports] section maps COM1 to the simulator's terminal.
# With no display it runs under Xvfb, saves a screenshot and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

CONF="$(pwd)/$BUILD/run-config"
mkdir -p "$CONF"
LINK="$CONF/tk40m-sim.tty"
"$BUILD/apps/sim/tk40m-sim" --link "$LINK" --baud 9600 --station 1 >"$CONF/sim.log" 2>&1 &
SIM=$!
trap 'kill $SIM 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$CONF/sim.log" ] && [ -e "$LINK" ] && break; sleep 0.1; done
PTY=$(head -n1 "$CONF/sim.log")
echo "simulated TK40-M (station 1, 9600 8N1) on $PTY, linked as $LINK"

# Private settings: COM1 is the simulator; the first start picks 9600 baud.
INI="$CONF/tk40m-console.conf"
if [ ! -f "$INI" ]; then
    printf '[Config]\nBaudrate=5\nComPort=0\n' >"$INI"
fi
sed -i '/^\[Ports\]/,/^\[/{/^\[Ports\]/d;/^COM[0-9]*=/d}' "$INI"
printf '[Ports]\nCOM1=%s\n' "$LINK" >>"$INI"
export XDG_CONFIG_HOME="$CONF"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$BUILD/src/app/tk40m-console"
else
    SHOT="$(pwd)/$BUILD/tk40m-console.png"
    echo "no display: running the console under Xvfb for 6 s"
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        "$1" & APP=$!
        sleep 6
        /usr/bin/import -window root "$2"
        kill $APP' _ "$BUILD/src/app/tk40m-console" "$SHOT"
    echo "screenshot of the console with the simulated module: $SHOT"
fi
