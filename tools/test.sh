#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
# Most tests wait on timers and the simulator, not the CPU (the whole suite
# takes well under a minute of CPU): eight at a time, or TEST_JOBS.
QT_QPA_PLATFORM=offscreen ctest -j"${TEST_JOBS:-8}" --output-on-failure --timeout 600 "$@"
