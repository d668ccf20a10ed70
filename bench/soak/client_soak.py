#!/usr/bin/env python3
"""Soak of the command-line client: one `tk40m poll` run of N transactions
(channel temperatures of CH1..CH4 in turn, back to back, no retries) against
the module simulator, each reading checked against the register the simulator
holds. Samples the client's resident memory and open descriptors while it
runs.

    client_soak.py TK40M PTY CONTROL_SOCKET [TRANSACTIONS=100000] [BAUD=115200]

The simulator must run with --no-drift at BAUD, station 1.
"""
import os
import socket
import subprocess
import sys
import threading
import time


def control(path, command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall((command + "\n").encode())
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.decode().strip()


def usage(pid):
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    tk40m, pty, ctl = sys.argv[1:4]
    transactions = int(sys.argv[4]) if len(sys.argv) > 4 else 100000
    baud = int(sys.argv[5]) if len(sys.argv) > 5 else 115200
    samples = (transactions + 3) // 4

    # What each channel's temperature register holds (signed tenths).
    expected = {}
    for ch in range(1, 5):
        answer = control(ctl, f"read 3 {0x28 + ch - 1}")
        if not answer.startswith("ok "):
            sys.exit(f"simulator: {answer}")
        v = int(answer[3:])
        expected[ch] = v - 65536 if v >= 32768 else v

    # No --stats: what is measured is the client as a technician runs it.
    cmd = [tk40m, "--port", pty, "--baud", str(baud), "--retries", "0", "--timeout", "200",
           "poll", "--item", "temperature", "--channel", "all", "--interval", "0",
           "--count", str(samples)]
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    trace = []  # (seconds, transactions so far, rss kB, fds)
    counted = [0]
    stop = threading.Event()

    def sampler():
        while not stop.is_set():
            try:
                rss, fds = usage(p.pid)
                trace.append((time.monotonic() - start, counted[0], rss, fds))
            except (FileNotFoundError, ProcessLookupError):
                break
            stop.wait(1.0)

    errors = []
    stderr_lines = []

    def drain_stderr():
        for line in p.stderr:
            stderr_lines.append(line.rstrip("\n"))

    threading.Thread(target=sampler, daemon=True).start()
    threading.Thread(target=drain_stderr, daemon=True).start()

    good = wrong = 0
    header = p.stdout.readline()
    for line in p.stdout:
        parts = line.rstrip("\n").split(",")
        if len(parts) == 6 and parts[5] != "ok":
            continue  # a failed sample: counted from standard error below
        counted[0] += 1
        try:
            # timestamp,station,channel,value,unit,status
            ch = int(parts[2])
            ok = round(float(parts[3]) * 10) == expected[ch]
        except (IndexError, ValueError, KeyError):
            ok = False
        if ok:
            good += 1
        else:
            wrong += 1
            if len(errors) < 10:
                errors.append(line.strip())
    p.wait()
    stop.set()
    elapsed = time.monotonic() - start
    time.sleep(0.1)

    failures = [l for l in stderr_lines if l.startswith("tk40m: ") and " CH" in l]
    print(f"client soak: {samples} samples x 4 channels = {samples * 4} transactions "
          f"at {baud} baud in {elapsed:.1f} s ({samples * 4 / elapsed:.0f}/s), exit code "
          f"{p.returncode}")
    print(f"readings: {good} right, {wrong} differing from the module's registers, "
          f"{failures and len(failures) or 0} failed transactions (no reply, bad CRC, ...), "
          f"{samples * 4 - good - wrong - len(failures)} unaccounted")
    for e in errors:
        print("  differs:", e)
    for f in failures[:10]:
        print("  failed:", f)
    if trace:
        first = next((t for t in trace if t[1] >= 1000), trace[0])
        last = trace[-1]
        print(f"RSS: {trace[0][2]} kB at the first sample, {first[2]} kB after "
              f"{first[1]} transactions, {last[2]} kB at {last[1]} transactions; "
              f"max {max(t[2] for t in trace)} kB")
        print(f"open descriptors: {trace[0][3]} at the first sample, {last[3]} at the last; "
              f"max {max(t[3] for t in trace)}")
    other = [l for l in stderr_lines if not l.startswith("tk40m: ")]
    for s in other[-6:]:
        print("  stderr:", s)
    # Memory over the run, in tenths of it, for telling growth from noise.
    if len(trace) > 10:
        step = len(trace) // 10
        print("RSS over the run (transactions: kB): " +
              ", ".join(f"{t[1]}: {t[2]}" for t in trace[::step]))
    ok = p.returncode == 0 and wrong == 0 and not failures and good == samples * 4
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
