#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the saved regression inputs, then runs
# each target for a bounded time from its seed corpus, as many targets at a
# time as there are cores (FUZZ_JOBS to choose).
#
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default: 60, all targets)
#
# Targets: hextext decoding requests replyframer ccomm profile mbap
# verifyplan. A finding is copied to
# tests/fuzz/regressions/TARGET/ (commit it with the fix, so the replay test of
# the ordinary build keeps it fixed) and the script fails. The figures go to
# standard output and to BUILD/fuzz-summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
ROOT=$PWD
BUILD=${BUILD:-build-fuzz}
# The build folder as an absolute path (BUILD may be either).
[[ $BUILD = /* ]] || BUILD=$ROOT/$BUILD
PER_TARGET=${1:-60}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(hextext decoding requests replyframer ccomm profile mbap verifyplan)

# Optimised as fuzzing builds usually are, with line tables for the reports.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DTK40M_FUZZ=ON -DTK40M_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
FUZZ_DIR=$BUILD/tests/fuzz
SUMMARY=$BUILD/fuzz-summary.txt
printf '%-12s %8s %12s %10s %8s %9s\n' target seconds executions exec/s corpus findings | tee "$SUMMARY"

# One target: its saved regressions, then the bounded run. Its summary line
# goes to $log.row, a failure is marked by $log.failed.
fuzz_one() {
    local t=$1
    local work=$BUILD/fuzz-corpus/$t
    local findings=$BUILD/fuzz-findings/$t
    local log=$BUILD/fuzz-$t.log
    mkdir -p "$work" "$findings"
    rm -f "$findings"/* "$log.failed" "$log.row"

    # Old findings first: each must now pass under the sanitizers.
    local regressions=("$ROOT"/tests/fuzz/regressions/"$t"/*)
    if [ -e "${regressions[0]}" ]; then
        "$FUZZ_DIR/fuzz_$t" "${regressions[@]}" >"$log.regressions" 2>&1 || {
            echo "$t: a saved regression input fails again, see $log.regressions" >>"$log.failed"
        }
    fi

    # New inputs are written to the work corpus; the seeds are only read.
    local status=0
    "$FUZZ_DIR/fuzz_$t" -max_total_time="$PER_TARGET" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2560 -artifact_prefix="$findings/" "$work" "$ROOT/tests/fuzz/corpus/$t" \
        >"$log" 2>&1 || status=$?
    local execs rate corpus found
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    corpus=$(find "$work" -type f | wc -l)
    found=$(find "$findings" -type f | wc -l)
    printf '%-12s %8s %12s %10s %8s %9s\n' "$t" "$PER_TARGET" "${execs:-?}" "${rate:-?}" \
        "$corpus" "$found" >"$log.row"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        mkdir -p "$ROOT/tests/fuzz/regressions/$t"
        cp "$findings"/* "$ROOT/tests/fuzz/regressions/$t/" 2>/dev/null || true
        {
            echo "$t: finding(s) saved to tests/fuzz/regressions/$t/; the report:"
            grep -E 'property broken|ERROR|SUMMARY|runtime error' "$log" | head -20 || tail -30 "$log"
        } >>"$log.failed"
    fi
}

# The targets run side by side, as many at a time as there are cores; each
# still gets its whole time.
JOBS=${FUZZ_JOBS:-$(nproc)}
for t in "${TARGETS[@]}"; do
    while (($(jobs -rp | wc -l) >= JOBS)); do wait -n || true; done
    fuzz_one "$t" &
done
wait

failed=0
for t in "${TARGETS[@]}"; do
    log=$BUILD/fuzz-$t.log
    cat "$log.row" 2>/dev/null | tee -a "$SUMMARY" || echo "$t: no summary (the run did not finish)"
    if [ -s "$log.failed" ] || [ ! -e "$log.row" ]; then
        failed=1
        cat "$log.failed" 2>/dev/null || true
    fi
done
exit "$failed"
