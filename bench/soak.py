#!/usr/bin/env python3
"""Soak: many measurements in a row in one process, through R, in a 25 x 80 pseudo-terminal.

Checks that every run shows the same screen sequence and that memory (VmRSS, VmHWM), open file
descriptors and threads stay flat. Not part of make check: 50 runs take about six minutes.

    python3 bench/soak.py [--runs 50] [--binary build/kestrelon]

The default binary is the one `make build` writes; after `make check` it is build-test/kestrelon.

Sound goes to ALSA's null device through a private HOME. Exit status 0 when every check holds.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import struct
import sys
import tempfile
import termios
import time

PROMPT = b"Press R To Repeat Or Any Other Key To Exit"
# What each run must show, in this order: the wait panel, the three progress steps, the
# complete mark, the result window and the prompt.
MILESTONES = [b"Done", b" 33", b"66", b"99", b"100", b"Greater", PROMPT]
ROWS, COLUMNS = 25, 80


def spawn(binary, home):
    pid, fd = pty.fork()
    if pid == 0:
        env = {k: v for k, v in os.environ.items() if not k.startswith("ALSA_")}
        env["HOME"] = home
        env["XDG_CONFIG_HOME"] = home
        os.execve(binary, [binary], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    return pid, fd


def read_until(fd, buffer, text, start, timeout):
    """Reads into buffer until text shows at or after start; False on timeout or end."""
    deadline = time.monotonic() + timeout
    while buffer.find(text, start) < 0:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            buffer.extend(data)
    return True


def read_for(fd, buffer, seconds):
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                buffer.extend(os.read(fd, 65536))
            except OSError:
                return


def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()[0] if value.split() else ""
    return {
        "rss": int(fields["VmRSS"]),
        "hwm": int(fields["VmHWM"]),
        "threads": int(fields["Threads"]),
        "fds": len(os.listdir(f"/proc/{pid}/fd")),
    }


SEQUENCE = re.compile(rb"\x1b\[([?<>]?)([0-9;]*)([A-Za-z])|\x1b.|\x18|[\x00-\x1f]")


class Screen:
    """The few sequences the renderer sends: cursor moves, SGR, erase display, modes."""

    def __init__(self):
        self.cells = [[(" ", "") for _ in range(COLUMNS)] for _ in range(ROWS)]
        self.row = self.column = 0
        self.pen = ""
        self.unknown = set()

    def feed(self, data):
        text_start = 0
        for m in SEQUENCE.finditer(data):
            self.put(data[text_start:m.start()])
            text_start = m.end()
            if m.group(3) is None:
                continue  # a lone control or two-byte escape: none moves anything we draw
            private, params, final = m.group(1), m.group(2), m.group(3)
            if private == b"" and final == b"H":
                parts = [int(p) if p else 1 for p in params.split(b";")] + [1, 1]
                self.row, self.column = parts[0] - 1, parts[1] - 1
            elif private == b"" and final == b"m":
                self.pen = params.decode()
            elif private == b"" and final == b"J" and params == b"2":
                self.cells = [[(" ", self.pen) for _ in range(COLUMNS)] for _ in range(ROWS)]
            elif private in (b"?", b"<", b">") or final in b"cu":
                pass  # cursor, autowrap and keyboard modes
            else:
                self.unknown.add(m.group(0))
        self.put(data[text_start:])

    def put(self, raw):
        for ch in raw.decode("utf-8", "replace"):
            if 0 <= self.row < ROWS and 0 <= self.column < COLUMNS:
                self.cells[self.row][self.column] = (ch, self.pen)
            self.column = min(self.column + 1, COLUMNS - 1)

    def snapshot(self):
        return tuple(tuple(row) for row in self.cells)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--binary", default="build/kestrelon")
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="kestrelon-soak-")
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\n")

    pid, fd = spawn(args.binary, home)
    buffer = bytearray()
    screen = Screen()
    runs = []  # per run: bytes, final screen, seconds, /proc figures
    failures = []
    start = 0
    began = time.monotonic()
    for run in range(1, args.runs + 1):
        t0 = time.monotonic()
        if not read_until(fd, buffer, PROMPT, start, 60):
            failures.append(f"run {run}: no prompt within 60 s")
            break
        read_for(fd, buffer, 0.4)  # the last notes; nothing more is drawn
        data = bytes(buffer[start:])
        screen.feed(data)
        figures = proc_status(pid)
        runs.append({"bytes": data, "screen": screen.snapshot(),
                     "seconds": time.monotonic() - t0, **figures})
        print(f"run {run:3d}: {runs[-1]['seconds']:5.2f} s  VmRSS {figures['rss']:6d} kB  "
              f"VmHWM {figures['hwm']:6d} kB  fds {figures['fds']:3d}  "
              f"threads {figures['threads']:2d}  bytes {len(data)}", flush=True)
        at = 0
        for mark in MILESTONES:
            at = data.find(mark, at)
            if at < 0:
                failures.append(f"run {run}: no {mark!r} in order")
                break
        start = len(buffer)
        os.write(fd, b"r" if run < args.runs else b"q")

    _, status = os.waitpid(pid, 0)
    elapsed = time.monotonic() - began
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        failures.append(f"exit status {status:#x}")

    if len(runs) >= 2:
        for i, r in enumerate(runs[1:], start=2):
            if r["screen"] != runs[0]["screen"]:
                failures.append(f"run {i}: final screen differs from run 1")
        # From the second run on every run starts from the same screen: the same bytes.
        for i, r in enumerate(runs[2:], start=3):
            if r["bytes"] != runs[1]["bytes"]:
                failures.append(f"run {i}: output differs from run 2")
    if screen.unknown:
        failures.append(f"sequences the check does not know: {sorted(screen.unknown)[:5]}")

    if len(runs) >= 10:
        base, last = runs[4], runs[-1]  # after warm-up
        growth = {k: last[k] - base[k] for k in ("rss", "hwm", "fds", "threads")}
        print(f"\n{len(runs)} runs in {elapsed:.0f} s; from run 5 to run {len(runs)}: "
              f"VmRSS {base['rss']} -> {last['rss']} kB ({growth['rss']:+d}), "
              f"VmHWM {base['hwm']} -> {last['hwm']} kB ({growth['hwm']:+d}), "
              f"fds {base['fds']} -> {last['fds']}, threads {base['threads']} -> "
              f"{last['threads']}")
        rss = [r["rss"] for r in runs[4:]]
        print(f"VmRSS over runs 5-{len(runs)}: min {min(rss)} max {max(rss)} kB")
        # Flat: no more than a page or two of drift, and not one descriptor or thread more.
        if growth["rss"] > 64 or growth["hwm"] > 64:
            failures.append("memory grows")
        if any(r["fds"] != runs[0]["fds"] for r in runs) or growth["threads"] != 0:
            failures.append("descriptors or threads change")

    for failure in failures:
        print("FAIL:", failure)
    print("soak:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
