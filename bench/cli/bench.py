#!/usr/bin/env python3
"""Side-by-side latency of single-register reads: tk40m against mbpoll, both
talking to the module simulator on a pseudo-terminal in the same run.

Each tool prints a line just before it writes a request and one as soon as it
has the reply (tk40m --trace, mbpoll -v); the lines are timestamped here as
they arrive, so both are measured the same way. tk40m's own figures
(--stats, taken inside the client) are shown beside them.
"""
import argparse
import os
import platform
import statistics
import subprocess
import sys
import time

REQUEST_BYTES = 8   # 01 03 00 29 00 01 + CRC
REPLY_BYTES = 7     # 01 03 02 hi lo + CRC
BITS_PER_CHAR = 10  # 8N1


def percentile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def start_sim(sim, baud, turnaround):
    p = subprocess.Popen([sim, "--baud", str(baud), "--turnaround", str(turnaround),
                          "--no-drift"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    pty = p.stdout.readline().decode().strip()
    if not pty.startswith("/"):
        sys.exit("simulator did not start")
    return p, pty


def timed_lines(cmd, stream, stop_after=None):
    """Runs cmd; returns its exit code and (monotonic ns, line) for each line
    of the chosen stream. With stop_after (a predicate and a count), the
    program is stopped once that many lines matched."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL,
                         stderr=subprocess.PIPE if stream == "stderr" else subprocess.STDOUT,
                         bufsize=0)
    f = p.stdout if stream == "stdout" else p.stderr
    out = []
    buf = b""
    matched = 0
    while True:
        chunk = os.read(f.fileno(), 65536)
        now = time.monotonic_ns()
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            text = line.decode("utf-8", "replace")
            out.append((now, text))
            if stop_after and stop_after[0](text):
                matched += 1
        if stop_after and matched >= stop_after[1]:
            p.terminate()
            break
    p.wait()
    return p.returncode, out


def pairs(lines, is_send, is_reply):
    """Latencies in ms from each request line to the next reply line."""
    lat = []
    sent = None
    first = last = None
    for t, line in lines:
        if is_send(line):
            sent = t
            if first is None:
                first = t
        elif is_reply(line) and sent is not None:
            lat.append((t - sent) / 1e6)
            last = t
            sent = None
    span = (last - first) / 1e9 if lat else 0
    return lat, span


def wall(cmd):
    t0 = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("-n", type=int, default=500)
    ap.add_argument("--turnaround", type=float, default=3.0, help="simulator turnaround, ms")
    ap.add_argument("--rates", default="9600,115200")
    a = ap.parse_args()
    sim = os.path.join(a.build, "apps/sim/tk40m-sim")
    cli = os.path.join(a.build, "apps/cli/tk40m")
    console = os.path.join(a.build, "bench/bench_console_latency")
    for exe in (sim, cli):
        if not os.access(exe, os.X_OK):
            sys.exit(f"{exe} is not built")
    n = a.n

    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mbpoll_version = subprocess.run(["mbpoll", "-V"], capture_output=True, text=True).stdout.strip()
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"Machine: {cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}, "
          f"load average {load} at the start")
    print(f"mbpoll {mbpoll_version}; {n} reads of one holding register (01 03 00 29 00 01) per tool "
          f"and rate; simulator turnaround {a.turnaround:g} ms, pseudo-terminal")
    print()
    header = (f"{'baud':>6}  {'tool':<24} {'median':>8} {'p95':>8} {'tx/s':>7} "
              f"{'limit':>7} {'ratio':>6} {'pty lim':>7} {'ratio':>6}")
    print(header)
    print("-" * len(header))

    for baud in [int(r) for r in a.rates.split(",")]:
        char_ms = BITS_PER_CHAR * 1000.0 / baud
        limit = (REQUEST_BYTES + REPLY_BYTES) * char_ms + a.turnaround
        # A pseudo-terminal hands the request over at once; only the reply is
        # paced at the line's rate.
        pty_limit = REPLY_BYTES * char_ms + a.turnaround
        simp, pty = start_sim(sim, baud, a.turnaround)
        try:
            rows = []
            # tk40m: trace lines are written before the request and right after
            # the reply is complete.
            rc, lines = timed_lines([cli, "-p", pty, "-b", str(baud), "poll", "-c", "2", "-i", "0",
                                     "-n", str(n), "--trace", "--stats"], "stderr")
            lat, span = pairs(lines, lambda l: l.startswith("发送:"),
                              lambda l: l.startswith("接收:"))
            stats = next((l for _, l in lines if l.startswith("stats:")), "")
            rows.append(("tk40m", lat, span, rc))

            # mbpoll: its poll loop sleeps at least 10 ms between polls, so its
            # fastest form is one run over a list of N station addresses.
            addresses = ",".join(["1"] * n)
            rc, lines = timed_lines(["stdbuf", "-oL", "mbpoll", "-m", "rtu", "-b", str(baud),
                                     "-P", "none", "-a", addresses, "-r", "41", "-0", "-c", "1",
                                     "-t", "4", "-1", "-o", "0.5", "-v", pty], "stdout")
            lat, span = pairs(lines, lambda l: l.startswith("[01][03]"),
                              lambda l: l.startswith("<01><03>"))
            rows.append(("mbpoll -v, address list", lat, span, rc))

            # mbpoll's own polling loop at its shortest poll rate, for context.
            is_reply = lambda l: l.startswith("<01><03>")
            rc, lines = timed_lines(["stdbuf", "-oL", "mbpoll", "-m", "rtu", "-b", str(baud),
                                     "-P", "none", "-a", "1", "-r", "41", "-0", "-c", "1",
                                     "-t", "4", "-l", "10", "-o", "0.5", "-v", pty], "stdout",
                                    (is_reply, n))
            lat, span = pairs(lines, lambda l: l.startswith("[01][03]"), is_reply)
            rows.append(("mbpoll -v, -l 10", lat, span, 0))

            # Quiet runs, no per-line output: mean time per read from the wall
            # time of N reads less that of one (start-up and port opening).
            one = wall([cli, "-p", pty, "-b", str(baud), "read", "temperature", "-c", "2"])
            many = wall([cli, "-p", pty, "-b", str(baud), "read", "temperature", "-c", "2",
                         "--repeat", str(n)])
            quiet_cli = (many - one) * 1000 / (n - 1)
            mb = ["mbpoll", "-m", "rtu", "-b", str(baud), "-P", "none", "-r", "41", "-0", "-c",
                  "1", "-t", "4", "-1", "-o", "0.5"]
            one = wall(mb + ["-a", "1", pty])
            many = wall(mb + ["-a", addresses, pty])
            quiet_mb = (many - one) * 1000 / (n - 1)
        finally:
            simp.terminate()
            simp.wait()

        for name, lat, span, rc in rows:
            if len(lat) < n:
                print(f"{baud:>6}  {name:<24} only {len(lat)} of {n} replies (exit {rc})")
                continue
            med = statistics.median(lat)
            print(f"{baud:>6}  {name:<24} {med:8.3f} {percentile(lat, 0.95):8.3f} "
                  f"{len(lat) / span:7.1f} {limit:7.3f} {med / limit:6.2f} {pty_limit:7.3f} "
                  f"{med / pty_limit:6.2f}")
        for name, mean in (("tk40m, quiet (mean)", quiet_cli), ("mbpoll, quiet (mean)", quiet_mb)):
            print(f"{baud:>6}  {name:<24} {mean:8.3f} {'':>8} {1000 / mean:7.1f} {limit:7.3f} "
                  f"{mean / limit:6.2f} {pty_limit:7.3f} {mean / pty_limit:6.2f}")
        if stats:
            print(f"{'':>6}  tk40m --stats (inside): {stats[len('stats: '):]}")
        print()

    print("median, p95: ms per transaction, from the line before the request to the reply line")
    print("limit: request and reply on the line at 8N1 plus the turnaround; pty lim: the reply")
    print("and the turnaround only (a pseudo-terminal does not pace the request)")
    print()
    if os.access(console, os.X_OK):
        out = subprocess.run([console], capture_output=True, text=True, timeout=120)
        print("Console (tk40m-console) for comparison, bench_console_latency:")
        for line in (out.stdout + out.stderr).strip().splitlines():
            print("  " + line)
    else:
        print(f"Console latency: {console} is not built")


if __name__ == "__main__":
    main()
