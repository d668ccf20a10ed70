#!/usr/bin/env bash
# Screenshots of the console's windows beyond the main form — the
# configuration window (review, applied, interrupted, saved), the bus survey,
# the records
# and the main window on a network port — taken by their end-to-end tests
# under Xvfb, as the X window system draws them.
#
# Usage: tools/screenshot-windows.sh [build directory] [output directory]
#   defaults: build, and build/screenshots
# Needs: xvfb (xvfb-run), fonts-noto-cjk; the tests built.
set -euo pipefail
BUILD=${1:-build}
OUT=${2:-$BUILD/screenshots}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
for t in tst_configwindow tst_surveywindow tst_verifywindow tst_recordswindow tst_console_network tst_english \
    tst_commlog_window tst_readall tst_trend_sim tst_console_values; do
    TK40M_SCREENSHOT_DIR="$OUT" QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$BUILD/tests/console/$t" >/dev/null
done
ls "$OUT"
