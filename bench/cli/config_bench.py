#!/usr/bin/env python3
"""Configuration files against the module simulator at 9600 baud: the time to
save, compare and apply a full profile (frames, milliseconds, beside the line
time of those frames plus the module's turnaround), and the provisioning of
N modules one after the other, each a fresh simulator at factory settings,
with the records the production line would keep.

Usage: bench/cli/config_bench.py [--build DIR] [--modules N] [--records FILE]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

TURNAROUND_MS = 3.0  # the simulator's default


def start_sim(build, *args):
    sim = subprocess.Popen([os.path.join(build, "apps/sim/tk40m-sim"), "--no-drift", *args],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pty = sim.stdout.readline().strip()
    if not pty.startswith("/dev/"):
        sim.kill()
        sys.exit("the simulator did not start")
    return sim, pty


def cli(build, *args):
    t0 = time.perf_counter()
    r = subprocess.run([os.path.join(build, "apps/cli/tk40m"), "--stats", *args],
                       capture_output=True, text=True)
    ms = (time.perf_counter() - t0) * 1000
    m = re.search(r"stats: transactions (\d+)", r.stderr)
    return r, ms, int(m.group(1)) if m else 0


def byte_ms(baud):
    return 10_000.0 / baud  # 8N1: ten bits a byte


def line_ms(reads, writes, baud=9600):
    # A read of one register: 8 bytes out, 7 back; a write: 8 out, 8 back.
    return reads * (15 * byte_ms(baud) + TURNAROUND_MS) + writes * (16 * byte_ms(baud) + TURNAROUND_MS)


FULL = """{
  "format": "tk40m-config", "version": 1,
  "module": {"station": 1, "baud": 19200, "parity": "NONE", "stop-bits": 1,
             "auto-send": true, "auto-send-protocol": 2, "auto-send-interval": 2.5},
  "channels": {%s}
}
"""
CHANNEL = '"CH%d": {"input-type": "%s", "offset": -0.%d, "upper-limit": 12%d.0, ' \
          '"lower-limit": -1%d.5, "rate": 300}'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--modules", type=int, default=20)
    ap.add_argument("--records", default=None)
    a = ap.parse_args()
    tmp = tempfile.mkdtemp()
    full = os.path.join(tmp, "full.json")
    types = ["K", "J", "0~20mA", "±1V"]
    with open(full, "w", encoding="utf-8") as f:
        f.write(FULL % ", ".join(CHANNEL % (i + 1, types[i], i + 1, i, i) for i in range(4)))

    print("## Configuration files at 9600 baud (simulator, turnaround %.0f ms)" % TURNAROUND_MS)
    print()
    print("| operation | frames | time | line time + turnaround | ratio |")
    print("|---|---|---|---|---|")
    sim, pty = start_sim(a.build)
    try:
        saved = os.path.join(tmp, "saved.json")
        r, ms, n = cli(a.build, "-p", pty, "config", "save", saved)
        assert r.returncode == 0, r.stderr
        lim = line_ms(n, 0)
        print("| save (27 reads) | %d | %.0f ms | %.0f ms | %.2f |" % (n, ms, lim, ms / lim))
        r, ms, n = cli(a.build, "-p", pty, "config", "diff", full)
        assert r.returncode == 9, r.stderr
        lim = line_ms(n, 0)
        print("| diff (27 reads) | %d | %.0f ms | %.0f ms | %.2f |" % (n, ms, lim, ms / lim))
        r, ms, n = cli(a.build, "-p", pty, "config", "apply", full)
        assert r.returncode == 0, r.stdout + r.stderr
        writes = n - 27
        lim = line_ms(27, writes)
        print("| apply (27 reads, %d writes with the restart) | %d | %.0f ms | %.0f ms | %.2f |"
              % (writes, n, ms, lim, ms / lim))
        r, ms, n = cli(a.build, "-p", pty, "-b", "19200", "config", "diff", full)
        assert r.returncode == 0, r.stdout + r.stderr
    finally:
        sim.terminate()
        sim.wait()

    print()
    print("## Provisioning %d modules one after the other" % a.modules)
    print()
    records = []
    total = 0.0
    for i in range(a.modules):
        sim, pty = start_sim(a.build, "--id", str(1000 + i))
        try:
            r, ms, n = cli(a.build, "-p", pty, "provision", full, "--new-station", str(i + 2))
        finally:
            sim.terminate()
            sim.wait()
        total += ms
        records.append(r.stdout.strip())
        if r.returncode != 0:
            print("module %d failed (exit %d): %s" % (i + 1, r.returncode, r.stderr.strip()))
    passed = sum('"result":"pass"' in rec for rec in records)
    print("%d of %d passed, %.0f ms in all, %.0f ms a module (provision only: the simulator's "
          "start is not counted)" % (passed, a.modules, total, total / a.modules))
    print()
    if a.records:
        with open(a.records, "w", encoding="utf-8") as f:
            f.write("\n".join(records) + "\n")
        print("records in %s" % a.records)
    print("first record:")
    print()
    print("    " + records[0])


if __name__ == "__main__":
    main()
