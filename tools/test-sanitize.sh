#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in a
# second build folder and runs the whole test suite there. Any sanitizer
# report fails its test: undefined behaviour halts, leaks fail at exit. The
# only suppressions are those of tools/lsan.supp, for third-party libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
BUILD=${BUILD:-build-asan}
# The sanitizers find their faults in unoptimised code as well, and such units
# with line tables only (enough for the reports' stack traces) build about
# three times faster than optimised ones with full debugging information.
# The benchmarks are left out: their figures are the ordinary build's.
cmake -S . -B "$BUILD" -G Ninja -DTK40M_SANITIZE=ON -DTK40M_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp:print_suppressions=1}
cd "$BUILD"
# The sanitizers slow the code about threefold; the time limit allows for it.
# Four tests at a time (most wait on timers): the instrumented, unoptimised
# programs take about a core between them at four, and at eight they crowd
# out the end-to-end tests' module (the simulator) past their reply waits.
QT_QPA_PLATFORM=offscreen ctest -j"${TEST_JOBS:-4}" --output-on-failure --timeout 1200 "$@"
