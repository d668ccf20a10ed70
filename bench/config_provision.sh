#!/bin/sh
# Configuration files against the module simulator: save, diff and apply of a
# full profile at 9600 baud, and the provisioning of 20 modules one after the
# other with their records.
# Usage: bench/config_provision.sh [BUILD_DIR [MODULES [RECORDS_FILE]]]
set -eu
here=$(dirname "$0")
build=${1:-build}
n=${2:-20}
records=${3:-}
exec python3 "$here/cli/config_bench.py" --build "$build" --modules "$n" ${records:+--records "$records"}
