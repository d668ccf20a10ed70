#!/usr/bin/env bash
# Soak benchmark (not a test): the window's request/reply cycle and the
# command-line client against the module simulator, with memory, descriptors
# and every reply checked; then a short window session under valgrind.
#
#   tools/soak.sh [WINDOW_CYCLES=500] [CLIENT_TRANSACTIONS=100000] [VALGRIND_CYCLES=20]
#
# The window runs twice: with the traffic monitor kept (it holds every line
# until the user clears it, so it grows), then cleared every 50 cycles. A
# count of 0 skips that part. Figures go to standard output and to
# BUILD/soak-*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build}
WINDOW_CYCLES=${1:-500}
CLIENT_TRANSACTIONS=${2:-100000}
VALGRIND_CYCLES=${3:-20}
BAUD=115200

cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target tk40m-sim tk40m bench_soak_console
SIM=$ROOT/$BUILD/apps/sim/tk40m-sim
SOAK=$ROOT/$BUILD/bench/soak/bench_soak_console
CLIENT=$ROOT/$BUILD/apps/cli/tk40m
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# Starts a fresh simulator: readings still, no turnaround; sets PTY and CTL.
start_sim() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    CTL=$WORK/control-$1
    "$SIM" --baud "$BAUD" --turnaround 0 --no-drift --seed 1 --control "$CTL" >"$WORK/sim-$1.out" 2>/dev/null &
    SIM_PID=$!
    for _ in $(seq 50); do
        PTY=$(head -1 "$WORK/sim-$1.out" 2>/dev/null || true)
        [ -n "$PTY" ] && [ -S "$CTL" ] && return 0
        sleep 0.1
    done
    echo "the simulator did not start" >&2
    exit 1
}

sim_usage() {
    echo "simulator: RSS $(awk '/VmRSS/ {print $2}' /proc/$SIM_PID/status) kB, $(ls /proc/$SIM_PID/fd | wc -l) fds"
}

status=0
if [ "$WINDOW_CYCLES" -gt 0 ]; then
    echo "== window: $WINDOW_CYCLES request/reply cycles"
    start_sim window
    sim_usage
    "$SOAK" "$PTY" "$CTL" "$WINDOW_CYCLES" "$BAUD" 2>&1 | tee "$ROOT/$BUILD/soak-window.log" || status=1
    sim_usage
    echo "== window: $WINDOW_CYCLES request/reply cycles, monitor cleared every 50"
    "$SOAK" "$PTY" "$CTL" "$WINDOW_CYCLES" "$BAUD" 50 2>&1 |
        tee "$ROOT/$BUILD/soak-window-cleared.log" || status=1
    sim_usage
fi

if [ "$CLIENT_TRANSACTIONS" -gt 0 ]; then
    echo "== client: $CLIENT_TRANSACTIONS transactions"
    start_sim client
    sim_usage
    python3 bench/soak/client_soak.py "$CLIENT" "$PTY" "$CTL" "$CLIENT_TRANSACTIONS" "$BAUD" 2>&1 |
        tee "$ROOT/$BUILD/soak-client.log" || status=1
    sim_usage
fi

if [ "$VALGRIND_CYCLES" -gt 0 ]; then
    echo "== valgrind memcheck: window session of $VALGRIND_CYCLES cycles (offscreen)"
    start_sim valgrind
    # Definite leaks are the ones that count; Qt's and the system libraries'
    # one-time allocations show as "still reachable" or "possibly lost".
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
        --errors-for-leak-kinds=definite --num-callers=30 --error-exitcode=99 \
        --log-file="$ROOT/$BUILD/soak-valgrind.log" \
        "$SOAK" "$PTY" "$CTL" "$VALGRIND_CYCLES" "$BAUD" || status=1
    grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable" \
        "$ROOT/$BUILD/soak-valgrind.log" | sed 's/^==[0-9]*== *//'
fi
exit "$status"
