#!/bin/sh
# Where the line allows more speed, in one run, each figure beside its goal
# and its limit: the client's poll of four channels, the survey with and
# without a slow module at 9600 and 115200, provisioning (bench/cli/
# speed_bench.py), and the trend's sampling at 115200 in one read a round and
# one read a channel (bench_trend rate). The trend's memory over 8 hours in
# virtual time: build/bench/bench_trend hours 8 115200.
# Usage: bench/line_speed.sh [BUILD_DIR [RUNS]]   (defaults: build, 3)
set -eu
here=$(dirname "$0")
build=${1:-build}
runs=${2:-3}
python3 "$here/cli/speed_bench.py" --build "$build" --runs "$runs"
echo "## The trend's sampling at 115200 baud (bench_trend rate, 4,000 samples)"
echo
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/bench_trend" rate \
    "$build/apps/sim/tk40m-sim" 115200 4000 2>/dev/null
