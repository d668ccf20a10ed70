#!/bin/sh
# Latency of single-register reads, tk40m beside mbpoll, against the module
# simulator at 9600 and 115200 baud; the console's reply latency alongside.
# Usage: bench/cli_vs_mbpoll.sh [BUILD_DIR [N]]   (defaults: build, 500)
set -eu
here=$(dirname "$0")
build=${1:-build}
n=${2:-500}
command -v mbpoll >/dev/null || { echo "mbpoll is not installed (apt-get install mbpoll)" >&2; exit 1; }
exec python3 "$here/cli/bench.py" --build "$build" -n "$n"
