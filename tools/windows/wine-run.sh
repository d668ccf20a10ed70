#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, for the tests: Qt's and
# MinGW's DLLs on its PATH, Wine's own messages off, the program's output on
# this process's standard output and error, its exit code as this one's.
#
#   tools/windows/wine-run.sh PROGRAM.exe [ARGS...]
#
# WINEPREFIX is the test prefix tools/test-windows.sh makes; TK40M_QT_PREFIX
# names the Qt prefix (its bin/ holds Qt's DLLs). With TK40M_WINE_BARE=1 the
# program gets neither folder: a packaged program runs on what it carries.
#
# Two of Wine's ways are met here, not in the programs: Wine hands no QT_*
# variable to a Windows program, so they are set by cmd inside Wine before it
# starts; and a program without a console window of its own logs Qt's
# messages (QtTest's results among them) to the debugger, so
# QT_FORCE_STDERR_LOGGING sends them to the streams.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2; exit 2; }
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
dirs=()
if [ "${TK40M_WINE_BARE:-0}" != 1 ]; then
    [ -n "${TK40M_QT_PREFIX:-}" ] && dirs+=("$TK40M_QT_PREFIX/bin")
    dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
        /usr/x86_64-w64-mingw32/lib)
fi
path=""
for d in "${dirs[@]}"; do
    path+="${path:+;}Z:${d//\//\\}"
done
export WINEPATH="$path"
unset TK40M_WINE_BARE

program=$1
shift
case "$program" in
*/*) program="Z:$(realpath "$program" | sed 's|/|\\|g')" ;;
esac
# The command goes through a batch file: Wine would quote a command line
# given to cmd on its own terms.
bat=$(mktemp "${TMPDIR:-/tmp}/tk40m-wine-run.XXXXXX.bat")
trap 'rm -f "$bat"' EXIT
{
    printf '@echo off\r\n'
    while IFS='=' read -r name value; do
        printf 'set "%s=%s"\r\n' "$name" "${value//%/%%}"
    done < <(env | grep -E '^QT_[A-Za-z0-9_]*=' || true)
    printf 'set QT_FORCE_STDERR_LOGGING=1\r\n'
    printf '"%s"' "$program"
    for a in "$@"; do
        printf ' "%s"' "${a//%/%%}"
    done
    printf '\r\nexit /b %%ERRORLEVEL%%\r\n'
} >"$bat"
rc=0
wine cmd /c "Z:${bat//\//\\}" || rc=$?
exit $rc
