#!/usr/bin/env bash
# Tests the Windows build (tools/build-windows.sh makes it) under Wine,
# against the Linux simulator through a COM port linked to its terminal:
#  1. the cross-built tests of the libraries with no I/O of their own;
#  2. the client from the zip, unpacked in a folder of its own: each command's
#     output equal to the Linux client's (read, dump, config save/diff/apply,
#     poll, verify with a certificate whose fonts are embedded, records);
#  3. the console's window on the COM port under Xvfb, with a screenshot
#     (build-windows/tk40m-console-wine.png);
#  4. the installer: installed silently, the installed client and console
#     run against the simulator, uninstalled with the user's settings kept.
# Each step's time is printed when it ends; any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${BUILD_WINDOWS:-build-windows}
HOST_BUILD=${HOST_BUILD:-build}
[ -f "$OUT/qt-prefix" ] || { echo "test-windows: run tools/build-windows.sh first" >&2; exit 1; }
export TK40M_QT_PREFIX
TK40M_QT_PREFIX=$(cat "$OUT/qt-prefix")
VERSION=$(sed -n 's/^project(tk40m VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
SIM=$ROOT/$HOST_BUILD/apps/sim/tk40m-sim
LINUX_CLIENT=$ROOT/$HOST_BUILD/apps/cli/tk40m
[ -x "$SIM" ] && [ -x "$LINUX_CLIENT" ] ||
    { echo "test-windows: the Linux build ($HOST_BUILD) has no simulator or client" >&2; exit 1; }
export WINEPREFIX=$ROOT/$OUT/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tk40m-test-windows.XXXXXX")
SIM_PID=""
failures=0

cleanup() {
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    [ -n "$PG_DATA" ] && "${PG_USER[@]}" "$PG_CTL" -D "$PG_DATA" -m immediate stop >/dev/null 2>&1 || true
    wineserver -k 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

step() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== test-windows: $name $((SECONDS - start)) s"
}
pass() { echo "ok: $*"; }
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# --- The Wine prefix -------------------------------------------------------
# A prefix of its own, made anew. Wine maps COM1 to /dev/ttyS0 and so on,
# where an overlapped wait never returns, and gives any serial device it
# finds the first free COM number: every number the console lists (1..100)
# is taken in Wine's port table, COM5 by the simulator's terminal, so that
# a device found goes past them.
COM=COM5
wine_prefix() {
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
}
map_com_port() { # TERMINAL
    local reg=$WORK/ports.reg n
    {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n'
        printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
        for n in $(seq 1 255); do
            if [ "COM$n" = "$COM" ]; then
                printf '"COM%d"="%s"\r\n' "$n" "$1"
            else
                printf '"COM%d"=""\r\n' "$n"
            fi
        done
    } >"$reg"
    wine regedit /S "$(winepath -w "$reg")"
    wineserver -k || true
    wineserver -w || true
    rm -f "$WINEPREFIX"/dosdevices/com*
    # Wine makes its links afresh when it starts.
    wine cmd /c "exit 0" >/dev/null 2>&1
    wineserver -w || true
    [ "$(readlink "$WINEPREFIX/dosdevices/${COM,,}")" = "$1" ] ||
        { echo "test-windows: $COM is not linked to $1" >&2; ls -l "$WINEPREFIX/dosdevices" >&2; exit 1; }
}

# --- The simulator ---------------------------------------------------------
PTY=""
start_sim() {
    rm -f "$WORK/sim.tty"
    "$SIM" --link "$WORK/sim.tty" --baud 9600 --station 1 --no-drift --seed 7 --id 4660 --verbose \
        >"$WORK/sim.log" 2>&1 &
    SIM_PID=$!
    local i
    for i in $(seq 100); do
        [ -s "$WORK/sim.log" ] && [ -e "$WORK/sim.tty" ] && break
        sleep 0.05
    done
    PTY=$(head -n 1 "$WORK/sim.log")
    [ -c "$PTY" ] || { echo "test-windows: the simulator did not start" >&2; cat "$WORK/sim.log" >&2; exit 1; }
}

# A Linux client leaves the terminal in the kernel's custom-speed mode, which
# Wine reads as no speed: set it plainly before Wine opens it.
plain_speed() { stty -F "$PTY" 9600 2>/dev/null || true; }
linux_client() { "$LINUX_CLIENT" -p "$PTY" "$@"; }

# One Xvfb display for every window of the run, started with the Wine
# server (a server started without a display makes no windows).
XVFB_PID=""
on_display() {
    [ -n "$XVFB_PID" ] && return 0
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    local n
    for n in $(seq 90 120); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do
        xwininfo -root >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "test-windows: Xvfb did not start" >&2
    exit 1
}

# --- 1. Unit tests ---------------------------------------------------------
unit_tests() {
    (cd "$OUT" && ctest -j"${TEST_JOBS:-8}" --output-on-failure --timeout 300) ||
        fail "the cross-built tests under Wine"
}

# --- 2. The client from the zip --------------------------------------------
ZIPDIR=""
unpack_zip() {
    mkdir -p "$WORK/zip"
    (cd "$WORK/zip" && cmake -E tar xf "$ROOT/$OUT/tk40m-$VERSION-win64.zip")
    ZIPDIR=$WORK/zip/tk40m-$VERSION-win64
    [ -f "$ZIPDIR/tk40m.exe" ] || { fail "the zip has no tk40m.exe"; return 1; }
}
# The packaged programs run on what they carry: no Qt or MinGW folder on
# their PATH.
packaged() { TK40M_WINE_BARE=1 tools/windows/wine-run.sh "$@"; }
win_client() {
    plain_speed
    packaged "$ZIPDIR/tk40m.exe" -p "$COM" "$@"
}

# same NAME ARGS...: the Windows client's output (its line ends CRLF, as a
# Windows program's are) and exit code equal to the Linux client's.
same() {
    local name=$1 win lin wrc=0 lrc=0
    shift
    win=$(win_client "$@" 2>"$WORK/win.err" | tr -d '\r') || wrc=$?
    lin=$(linux_client "$@" 2>"$WORK/lin.err") || lrc=$?
    if [ "$win" = "$lin" ] && [ $wrc = $lrc ] && [ -n "$lin" ]; then
        pass "$name: $(echo "$lin" | head -n 1)$([ "$(echo "$lin" | wc -l)" -gt 1 ] && echo " …")"
    else
        fail "$name: Windows (exit $wrc) and Linux (exit $lrc) differ"
        diff <(echo "$win") <(echo "$lin") >&2 || true
        cat "$WORK/win.err" >&2
    fi
}

# A job recorded from Windows into a PostgreSQL server (a throw-away one
# here, on the loopback address; run as 'nobody' when this is root).
PG_CTL="" PG_DATA="" PG_USER=()
postgres_record() {
    local bin
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ ! -x "$bin/initdb" ]; then
        echo "skipped: PostgreSQL is not installed"
        return 0
    fi
    local pg=$WORK/pg port
    mkdir -p "$pg"
    chmod 711 "$WORK"
    echo tk40m-secret >"$pg/password"
    if [ "$(id -u)" = 0 ]; then
        chown -R nobody: "$pg"
        PG_USER=(runuser -u nobody --)
    fi
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    PG_CTL=$bin/pg_ctl PG_DATA=$pg/data
    if ! "${PG_USER[@]}" "$bin/initdb" -D "$PG_DATA" -U tk40m --auth=scram-sha-256 \
        --pwfile="$pg/password" >"$pg/initdb.log" 2>&1 ||
        ! "${PG_USER[@]}" "$PG_CTL" -D "$PG_DATA" -l "$pg/server.log" -w -t 60 \
            -o "-c listen_addresses=127.0.0.1 -p $port -k $pg" start >/dev/null 2>&1; then
        fail "a PostgreSQL server could not be started"
        cat "$pg/initdb.log" "$pg/server.log" >&2 2>/dev/null || true
        PG_DATA=""
        return 0
    fi
    local db=postgresql://tk40m@127.0.0.1:$port/postgres rc=0
    out=$(PGPASSWORD=tk40m-secret win_client --db "$db" config apply "$WORK/lin.json" 2>&1) || rc=$?
    local listed
    listed=$(PGPASSWORD=tk40m-secret "$LINUX_CLIENT" --db "$db" records list --kind config-apply 2>/dev/null || true)
    if [ $rc = 0 ] && echo "$listed" | grep "config-apply" | grep -q "4660"; then
        pass "records on PostgreSQL: the apply from Windows is listed on Linux"
    else
        fail "records on PostgreSQL (exit $rc)"
        echo "$out" >&2
        echo "$listed" >&2
    fi
    "${PG_USER[@]}" "$PG_CTL" -D "$PG_DATA" -m immediate stop >/dev/null 2>&1 || true
    PG_DATA=""
}

client_end_to_end() {
    unpack_zip || return 0
    local out rc
    same "read id" read id
    same "read CH1 temperature" read temperature --channel 1
    same "json read of CH3's lower limit" --json read lower-limit --channel 3
    same "dump" dump
    same "types" types

    # A configuration saved on Windows is the one Linux saves.
    win_client config save "$(winepath -w "$WORK/win.json")" >/dev/null 2>&1 ||
        fail "config save under Windows"
    linux_client config save "$WORK/lin.json" >/dev/null 2>&1
    if [ -s "$WORK/win.json" ] && diff <(grep -v '"saved' "$WORK/win.json") \
        <(grep -v '"saved' "$WORK/lin.json") >/dev/null; then
        pass "config save: the same file on Windows and Linux"
    else
        fail "config save: the files differ"
        diff "$WORK/win.json" "$WORK/lin.json" >&2 || true
    fi
    same "config diff, nothing differs" config diff "$WORK/lin.json"

    # An apply from Windows: CH1's offset written, then read back on Linux.
    # Saved with Windows' line ends, as an editor there may leave it.
    sed 's/"offset": *0\(\.0*\)\?\b/"offset": 0.5/; s/$/\r/' "$WORK/lin.json" >"$WORK/apply.json"
    local winapply
    winapply=$(winepath -w "$WORK/apply.json")
    rc=0
    out=$(win_client config apply "$winapply" 2>&1) || rc=$?
    if [ $rc = 0 ] && [ "$(linux_client read offset --channel 1)" = "0.5" ]; then
        pass "config apply of a file with CRLF line ends: CH1's offset 0.5 written from Windows, read back on Linux"
    else
        fail "config apply (exit $rc)"
        echo "$out" >&2
    fi
    rc=0
    win_client config diff "$winapply" >/dev/null 2>&1 || rc=$?
    [ $rc = 0 ] && pass "config diff after the apply: nothing differs" ||
        fail "config diff after the apply (exit $rc)"
    linux_client config apply "$WORK/lin.json" >/dev/null 2>&1

    # The records the apply kept, in the local data folder.
    rc=0
    out=$(win_client records list --kind config-apply 2>"$WORK/rec.err" | tr -d '\r') || rc=$?
    if [ $rc = 0 ] && echo "$out" | grep -q "config-apply" &&
        grep -q 'AppData.Local.tk40m.records.sqlite' "$WORK/rec.err"; then
        pass "records: the apply is kept under %LOCALAPPDATA%\\tk40m"
    else
        fail "records list (exit $rc)"
        echo "$out" >&2
        cat "$WORK/rec.err" >&2
    fi

    # Poll: a header and four channels a sample, every one "ok", CH1's value
    # the one Linux reads.
    rc=0
    out=$(win_client poll --count 3 --interval 0 2>/dev/null | tr -d '\r') || rc=$?
    local ch1
    ch1=$(linux_client read temperature --channel 1)
    if [ $rc = 0 ] && [ "$(echo "$out" | wc -l)" = 13 ] &&
        [ "$(echo "$out" | tail -n +2 | grep -c ',ok$')" = 12 ] &&
        echo "$out" | grep -q ",1,1,$ch1,"; then
        pass "poll: 3 samples of 4 channels, all ok, CH1 $ch1"
    else
        fail "poll (exit $rc)"
        echo "$out" >&2
    fi

    # Verification with a certificate: its PDF carries its fonts.
    cat >"$WORK/plan.json" <<'EOF'
{"format": "tk40m-verify-plan", "version": 1,
 "channels": {"CH1": {"input-type": "PT100", "span": [0, 100], "points": [23.5]}},
 "settle": 0, "samples": 2, "tolerance": {"absolute": 0.3}}
EOF
    rc=0
    # The reference typed as a Windows console hands it: "23.50", CR LF.
    out=$(printf '23.50\r\n23.50\r\n' | win_client verify "$(winepath -w "$WORK/plan.json")" \
        --certificate "$(winepath -w "$WORK/cert")" --no-record 2>"$WORK/verify.err" |
        tr -d '\r') || rc=$?
    if [ $rc = 0 ] && echo "$out" | grep -q "result: PASS" && [ -s "$WORK/cert.pdf" ] &&
        pdffonts "$WORK/cert.pdf" | awk 'NR > 2 && $(NF - 4) == "yes" {n++} END {exit !n}' &&
        pdftotext "$WORK/cert.pdf" - | grep -q "4660"; then
        pass "verify with a typed reference: PASS, certificate with embedded fonts ($(pdffonts "$WORK/cert.pdf" | awk 'NR > 2 {print $1}' | sort -u | tr '\n' ' '))"
        pdftoppm -png -r 60 -f 1 -l 1 "$WORK/cert.pdf" "$ROOT/$OUT/certificate-wine" || true
    else
        fail "verify with a certificate (exit $rc)"
        echo "$out" >&2
        cat "$WORK/verify.err" >&2
        [ -s "$WORK/cert.pdf" ] && pdffonts "$WORK/cert.pdf" >&2
    fi

    # A port numbered in the console's settings: the registry's names know no
    # case, and neither do the client's.
    wine reg add 'HKCU\Software\tk40m-console\Ports' /v com9 /t REG_SZ /d "$COM" /f >/dev/null 2>&1
    plain_speed
    out=$(packaged "$ZIPDIR/tk40m.exe" -p COM9 read id 2>&1 | tr -d '\r') || true
    [ "$out" = 4660 ] && pass "COM9 numbered in HKCU\\Software\\tk40m-console\\Ports (as com9): $out" ||
        fail "COM9 from the console's settings: $out"
    wine reg delete 'HKCU\Software\tk40m-console\Ports' /f >/dev/null 2>&1 || true

    postgres_record

    # Ctrl-C (SIGINT to the program, which Wine hands it as the console's
    # Ctrl-C event) ends a survey as on Linux: the stations found so far,
    # then "survey interrupted", exit 130.
    plain_speed
    rc=0
    packaged "$ZIPDIR/tk40m.exe" -p "$COM" survey >"$WORK/survey.out" 2>"$WORK/survey.err" &
    local survey=$! pid=""
    for _ in $(seq 50); do
        pid=$(pgrep -f "tk40m.exe -p $COM survey" | tail -n 1 || true)
        [ -n "$pid" ] && [ "$(ps -o comm= -p "$pid")" != bash ] && break
        sleep 0.1
    done
    sleep 1.5
    [ -n "$pid" ] && kill -INT "$pid"
    wait $survey || rc=$?
    if [ $rc = 130 ] && grep -q "survey interrupted" "$WORK/survey.err"; then
        pass "Ctrl-C ends a survey: exit 130, \"$(grep "survey interrupted" "$WORK/survey.err" | tr -d '\r' | cut -c1-60)…\""
    else
        fail "Ctrl-C during a survey (exit $rc)"
        cat "$WORK/survey.err" >&2
    fi

    # Windows refuses a second program the port (Wine does not: its ports
    # are shared Linux terminals), so no test of that here; an absent port is
    # told as such.
    rc=0
    out=$(packaged "$ZIPDIR/tk40m.exe" -p COM7 read id 2>&1 | tr -d '\r') || rc=$?
    if [ $rc != 0 ] && echo "$out" | grep -qi "COM7"; then
        pass "an absent port: exit $rc, \"$(echo "$out" | head -n 1)\""
    else
        fail "an absent port (exit $rc): $out"
    fi
}

# The time of one exchange, the Windows client under Wine beside the Linux
# client, on the same line (9600 baud: the request and reply take 15.6 ms of
# line time): a figure, not a limit.
read_times() {
    [ -n "$ZIPDIR" ] || return 0
    local n=100 t0 t1 win lin
    plain_speed
    t0=$(date +%s%N)
    win_client read id --repeat $n >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    win=$(((t1 - t0) / n / 10000))
    t0=$(date +%s%N)
    linux_client read id --repeat $n >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    lin=$(((t1 - t0) / n / 10000))
    printf 'figure: %d reads of the ID at 9600 baud: %d.%02d ms each under Wine, %d.%02d ms on Linux\n' \
        $n $((win / 100)) $((win % 100)) $((lin / 100)) $((lin % 100))
}

# --- 3. The console's window on the COM port -------------------------------
console_window() {
    local shot=$ROOT/$OUT/tk40m-console-wine.png rc=0 temp ch1
    rm -f "$shot"
    temp=$(linux_client read module-temperature | sed 's/ .*//')
    ch1=$(linux_client read temperature --channel 1)
    plain_speed
    # Wine's windows go to the display its server started with.
    on_display
    TK40M_TEST_PORT=$COM TK40M_TEST_ID=4660 TK40M_TEST_MODULE_TEMP=$temp TK40M_TEST_CH1=$ch1 \
        TK40M_TEST_SHOT=$(winepath -w "$shot") TK40M_TEST_PLACES=$(winepath -w "$WORK/places") \
        tools/windows/wine-run.sh "$OUT/tst_console_port.exe" >"$WORK/console.log" 2>&1 || rc=$?
    plain_speed
    if [ $rc = 0 ] && [ -s "$shot" ]; then
        pass "the console's window read the module on $COM; its picture: $shot"
    else
        fail "the console's window on $COM (exit $rc)"
        grep -v "Invalid function" "$WORK/console.log" >&2
    fi
}

# --- 4. The installer ------------------------------------------------------
installer() {
    local setup=$ROOT/$OUT/tk40m-$VERSION-setup.exe rc=0 dir
    wine "$setup" /S || rc=$?
    wineserver -w
    dir=$WINEPREFIX/drive_c/Program\ Files/TK40-M
    if [ $rc != 0 ] || [ ! -f "$dir/tk40m.exe" ] || [ ! -f "$dir/tk40m-console.exe" ]; then
        fail "the installer (exit $rc) did not install into Program Files"
        return 0
    fi
    pass "installed silently into C:\\Program Files\\TK40-M"
    local menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/TK40-M\ console
    [ -f "$menu/TK40-M console.lnk" ] && [ -f "$menu/TK40-M command prompt.lnk" ] &&
        pass "Start-menu entries: $(ls "$menu" | tr '\n' ' ')" || fail "no Start-menu entries in $menu"
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tk40m' /v DisplayName \
        >/dev/null 2>&1 && pass "listed in the system's programs" || fail "no uninstall entry"

    plain_speed
    local win lin
    win=$(TK40M_WINE_BARE=1 tools/windows/wine-run.sh "$dir/tk40m.exe" -p "$COM" read id | tr -d '\r')
    plain_speed
    win+=" $(TK40M_WINE_BARE=1 tools/windows/wine-run.sh "$dir/tk40m.exe" -p "$COM" read temperature --channel 1 | tr -d '\r')"
    lin="$(linux_client read id) $(linux_client read temperature --channel 1)"
    [ "$win" = "$lin" ] && pass "the installed client reads ID and CH1: $win" ||
        fail "the installed client read \"$win\", Linux \"$lin\""

    # The installed console starts with its settings from the registry and
    # shows its window; the user's settings stay after the uninstall.
    wine reg add 'HKCU\Software\tk40m-console\Config' /v Baudrate /t REG_SZ /d 5 /f >/dev/null 2>&1
    # Then its buttons are pressed where the window test found them: 打开,
    # and 读取 of the ID, whose request the simulator must answer.
    on_display
    plain_speed
    TK40M_WINE_BARE=1 tools/windows/wine-run.sh "$dir/tk40m-console.exe" >"$WORK/installed.log" 2>&1 &
    local app=$! wid=""
    for i in $(seq 60); do
        wid=$(xdotool search --onlyvisible --name "TK40-M" 2>/dev/null | tail -n 1 || true)
        [ -n "$wid" ] && [ "$(xdotool getwindowname "$wid")" != "" ] && break
        sleep 0.5
    done
    # The splash screen goes first.
    sleep 4
    wid=$(xdotool search --onlyvisible --name "TK40-M" 2>/dev/null | tail -n 1 || true)
    xwininfo -root -tree >"$WORK/windows.txt" 2>&1 || true
    local read_id=""
    if [ -n "$wid" ] && [ -s "$WORK/places" ]; then
        click() {
            local x y
            read -r x y < <(awk -v n="$1" '$1 == n {print $2, $3}' "$WORK/places")
            xdotool mousemove --window "$wid" "$x" "$y" click 1
            sleep "${2:-1}"
        }
        click cmdOpenPort
        click Slaveaddr 0.3
        xdotool key --window "$wid" ctrl+a type --delay 50 "1"
        # The module answers a request at its own line settings only: the
        # console's 9600 baud came from the settings in the registry.
        local before
        before=$(grep -c "out  01 03 02 12 34" "$WORK/sim.log" || true)
        click Command36 2
        [ "$(grep -c "out  01 03 02 12 34" "$WORK/sim.log" || true)" -gt "$before" ] && read_id=yes
    fi
    import -window root "$ROOT/$OUT/tk40m-console-installed.png" 2>/dev/null || true
    kill $app 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if [ -n "$read_id" ]; then
        pass "the installed console opened $COM and read the ID ($OUT/tk40m-console-installed.png)"
    else
        fail "the installed console did not read the ID (window ${wid:-none})"
        cat "$WORK/installed.log" "$WORK/windows.txt" >&2
    fi

    rc=0
    wine "$dir/uninstall.exe" /S || rc=$?
    # The uninstaller copies itself away and runs from there.
    local i
    for i in $(seq 60); do
        [ -e "$dir/tk40m.exe" ] || break
        sleep 0.5
    done
    wineserver -w
    if [ -e "$dir/tk40m.exe" ] || [ -d "$dir" ]; then
        fail "the uninstaller left $(ls "$dir" 2>/dev/null | tr '\n' ' ')"
    elif ! wine reg query 'HKCU\Software\tk40m-console\Config' /v Baudrate >/dev/null 2>&1; then
        fail "the uninstaller removed the user's settings"
    elif wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tk40m' >/dev/null 2>&1; then
        fail "the uninstall entry is still listed"
    else
        pass "uninstalled: the programs and their entry gone, the user's settings kept"
    fi
}

step "Wine prefix" wine_prefix
step "unit tests" unit_tests
step "simulator on $COM" eval 'start_sim && map_com_port "$PTY"'
step "client from the zip" client_end_to_end
step "per-read time" read_times
step "console window" console_window
step "installer" installer
echo "== test-windows: $failures failure(s)"
[ "$failures" = 0 ]
