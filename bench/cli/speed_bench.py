#!/usr/bin/env python3
"""Where the line allows more speed, the client against the module simulator,
each figure beside its goal and its limit:

  poll      samples a second of four channels (`poll -c all -i 0`) at 115200:
            a module that answers CH1..CH4 in one read, and one that refuses
            it (fault single-reads: one read a channel after the refusal);
  survey    stations 1..247 with modules at 3, 17 and 200, at 9600 and 115200:
            all quick, and station 17 answering 40 ms late;
  provision the provisioning of fresh modules at 9600, one after the other.

Usage: bench/cli/speed_bench.py [--build DIR] [--runs N] [--samples N]
       [--modules N] [--only poll,survey,provision]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

# The simulator, its turnaround and a byte's time are config_bench's.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from config_bench import TURNAROUND_MS, start_sim  # noqa: E402
from config_bench import byte_ms as char_ms  # noqa: E402


def stop_sim(sim):
    sim.terminate()
    sim.wait()


def cli(build, *args):
    t0 = time.perf_counter()
    r = subprocess.run([os.path.join(build, "apps/cli/tk40m"), *args], capture_output=True,
                       text=True)
    return r, time.perf_counter() - t0


def floor_wait_ms(baud):
    # t3.5 (1.75 ms above 19200), a character, an adapter's 1 ms: the survey's floor.
    silence = 1.75 if baud > 19200 else 3.5 * char_ms(baud)
    return silence + char_ms(baud) + 1.0


def poll(a):
    baud = 115200
    print("## Poll of four channels at %d baud (`poll -c all -i 0 -n %d`)" % (baud, a.samples))
    print()
    # One round: the request's 8 bytes, the turnaround, the reply's 5 + 2 x 4 bytes.
    block_pty = 13 * char_ms(baud) + TURNAROUND_MS
    block_line = block_pty + 8 * char_ms(baud)
    single_pty = 4 * (7 * char_ms(baud) + TURNAROUND_MS)
    print("| module | rounds/s (median of %d) | runs | goal | pty limit | line limit |" % a.runs)
    print("|---|---:|---|---:|---:|---:|")
    for name, extra, pty_ms, line_ms in (
            ("answers CH1-CH4 in one read", [], block_pty, block_line),
            ("refuses it (single-reads)", ["--fault", "single-reads"], single_pty,
             single_pty + 4 * 8 * char_ms(baud))):
        rates = []
        sim, pty = start_sim(a.build, "--baud", str(baud), *extra)
        try:
            for _ in range(a.runs):
                # The time of N rounds less that of one: start-up and type reads out.
                r1, t1 = cli(a.build, "-p", pty, "-b", str(baud), "poll", "-c", "all", "-i", "0",
                             "-n", "1")
                rn, tn = cli(a.build, "-p", pty, "-b", str(baud), "poll", "-c", "all", "-i", "0",
                             "-n", str(a.samples))
                assert r1.returncode == 0 and rn.returncode == 0, rn.stderr
                rows = [l for l in rn.stdout.splitlines()[1:] if l.endswith(",ok")]
                assert len(rows) == 4 * a.samples, "%d rows ok of %d" % (len(rows), 4 * a.samples)
                rates.append((a.samples - 1) / (tn - t1))
        finally:
            stop_sim(sim)
        print("| %s | %.1f | %s | %s | %.1f | %.1f |" % (
            name, statistics.median(rates), " ".join("%.1f" % x for x in rates),
            "≥ 180" if not extra else "—", 1000 / pty_ms, 1000 / line_ms))
    print()
    print("Before: four single reads a round, 64.5 rounds/s (the issue's figure).")
    print()


def survey(a):
    print("## Survey of stations 1..247, modules at 3, 17 and 200 (`survey`, whole run)")
    print()
    print("| baud | station 17 | time (median of %d) | runs | found | ÷ quick | goal | "
          "line limit (request + floor wait) |" % a.runs)
    print("|---:|---|---:|---|---|---:|---|---:|")
    for baud in (9600, 115200):
        limit = 247 * (8 * char_ms(baud) + floor_wait_ms(baud)) / 1000
        quick = None
        for slow in (False, True):
            args = ["--baud", str(baud), "--stations", "3,17,200", "--seed", "1"]
            if slow:
                args += ["--station-turnaround", "17:%g" % (TURNAROUND_MS + 40)]
            times, found = [], set()
            sim, pty = start_sim(a.build, *args)
            try:
                for _ in range(a.runs):
                    r, t = cli(a.build, "-p", pty, "-b", str(baud), "--bauds", str(baud),
                               "survey", "--csv")
                    rows = [l.split(",")[0] for l in r.stdout.splitlines()[1:]]
                    found.add(",".join(rows))
                    times.append(t)
            finally:
                stop_sim(sim)
            med = statistics.median(times)
            if not slow:
                quick = med
            goal = ("≤ 1.3× quick" if slow else ("≤ 1.2 s" if baud == 115200 else "—"))
            print("| %d | %s | %.2f s | %s | %s | %.2f | %s | %.2f s |" % (
                baud, "40 ms late" if slow else "quick", med,
                " ".join("%.2f" % x for x in times), " / ".join(sorted(found)),
                med / quick, goal, limit))
    print()


FULL = """{
  "format": "tk40m-config", "version": 1,
  "module": {"station": 1, "baud": 19200, "parity": "NONE", "stop-bits": 1,
             "auto-send": true, "auto-send-protocol": 2, "auto-send-interval": 2.5},
  "channels": {%s}
}
"""
CHANNEL = '"CH%d": {"input-type": "%s", "offset": -0.%d, "upper-limit": 12%d.0, ' \
          '"lower-limit": -1%d.5, "rate": 300}'


def provision(a):
    tmp = tempfile.mkdtemp()
    full = os.path.join(tmp, "full.json")
    types = ["K", "J", "0~20mA", "±1V"]
    with open(full, "w", encoding="utf-8") as f:
        f.write(FULL % ", ".join(CHANNEL % (i + 1, types[i], i + 1, i, i) for i in range(4)))
    print("## Provisioning at 9600 baud, %d fresh modules one after the other" % a.modules)
    print()
    times, passed, checks = [], 0, []
    for i in range(a.modules):
        sim, pty = start_sim(a.build, "--id", str(1000 + i))
        try:
            r, t = cli(a.build, "-p", pty, "--trace", "provision", full, "--new-station",
                       str(i + 2))
        finally:
            stop_sim(sim)
        times.append(t)
        passed += '"result":"pass"' in r.stdout
        m = re.findall(r"# presence check .*", r.stderr)
        checks.extend(m)
    print("| per module (median) | each | passed | goal |")
    print("|---:|---|---|---:|")
    print("| %.2f s | %s | %d of %d | ≤ 2.0 s |" % (statistics.median(times),
                                                  " ".join("%.2f" % t for t in times), passed,
                                                  a.modules))
    print()
    print("Before: 3.87 s a module (the issue), 4.00 s on this machine before the change.")
    print()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--samples", type=int, default=1000)
    ap.add_argument("--modules", type=int, default=5)
    ap.add_argument("--only", default="poll,survey,provision")
    a = ap.parse_args()
    parts = a.only.split(",")
    if "poll" in parts:
        poll(a)
    if "survey" in parts:
        survey(a)
    if "provision" in parts:
        provision(a)


if __name__ == "__main__":
    main()
