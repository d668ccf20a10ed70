#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the saved regression inputs, then runs
# each target for a bounded time from its seed corpus.
#
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default: 60, all targets)
#
# Targets: hextext decoding requests replyframer ccomm. A finding is copied to
# tests/fuzz/regressions/TARGET/ (commit it with the fix, so the replay test of
# the ordinary build keeps it fixed) and the script fails. The figures go to
# standard output and to BUILD/fuzz-summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
ROOT=$PWD
BUILD=${BUILD:-build-fuzz}
PER_TARGET=${1:-60}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(hextext decoding requests replyframer ccomm profile mbap verifyplan)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DTK40M_FUZZ=ON -DTK40M_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
FUZZ_DIR=$ROOT/$BUILD/tests/fuzz
SUMMARY=$ROOT/$BUILD/fuzz-summary.txt
printf '%-12s %8s %12s %10s %8s %9s\n' target seconds executions exec/s corpus findings | tee "$SUMMARY"
failed=0
for t in "${TARGETS[@]}"; do
    work=$ROOT/$BUILD/fuzz-corpus/$t
    findings=$ROOT/$BUILD/fuzz-findings/$t
    log=$ROOT/$BUILD/fuzz-$t.log
    mkdir -p "$work" "$findings"
    rm -f "$findings"/*

    # Old findings first: each must now pass under the sanitizers.
    regressions=("$ROOT"/tests/fuzz/regressions/"$t"/*)
    if [ -e "${regressions[0]}" ]; then
        "$FUZZ_DIR/fuzz_$t" "${regressions[@]}" >"$log.regressions" 2>&1 || {
            echo "$t: a saved regression input fails again, see $log.regressions"
            failed=1
        }
    fi

    # New inputs are written to the work corpus; the seeds are only read.
    status=0
    "$FUZZ_DIR/fuzz_$t" -max_total_time="$PER_TARGET" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2560 -artifact_prefix="$findings/" "$work" "$ROOT/tests/fuzz/corpus/$t" \
        >"$log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    corpus=$(find "$work" -type f | wc -l)
    found=$(find "$findings" -type f | wc -l)
    printf '%-12s %8s %12s %10s %8s %9s\n' "$t" "$PER_TARGET" "${execs:-?}" "${rate:-?}" \
        "$corpus" "$found" | tee -a "$SUMMARY"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        mkdir -p "$ROOT/tests/fuzz/regressions/$t"
        cp "$findings"/* "$ROOT/tests/fuzz/regressions/$t/" 2>/dev/null || true
        echo "$t: finding(s) saved to tests/fuzz/regressions/$t/; the report:"
        grep -E 'property broken|ERROR|SUMMARY|runtime error' "$log" | head -20 || tail -30 "$log"
    fi
done
exit "$failed"
