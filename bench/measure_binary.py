#!/usr/bin/env python3
"""Measures the real binary in a 25 x 80 pseudo-terminal.

For each run: the wall time from start to the first output and to the finished start screen,
the wall time to the prompt, the CPU share while the prompt stands (all threads, from the
scheduler's nanosecond counters) and the peak memory (VmHWM). Run after `make build` (the
tests-off build in build/; after `make check` the binary is build-test/kestrelon):

    python3 bench/measure_binary.py [build/kestrelon] [runs] [--idle 5] [--against OTHER]

The pseudo-terminal answers as a UTF-8 terminal does: the cursor position the encoding probe
asks for (one column after the probe's character) and the device attributes. With --against,
OTHER is measured in the same rounds, the two binaries taking turns, so that both meet the
same load. Sound goes to ALSA's null device through a private HOME. Goals: start screen within 20 ms,
prompt CPU under 0.5 %, peak memory under 8 MiB; the exit status is 1 when a run misses one.
The spread of the three samples is measured by BM_SampleSpread in build-test/bench/kestrelon_bench.
"""
import argparse
import fcntl
import os
import pty
import select
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

START_SCREEN_DONE = ("\u2591" * 41).encode()  # the empty progress bar, the start screen's last element
PROMPT = b"Press R To Repeat Or Any Other Key To Exit"
ROWS, COLUMNS = 25, 80
GOALS = {"start_ms": 20.0, "cpu_percent": 0.5, "peak_mib": 8.0}


def kill_and_reap(pid):
    """Ends the child if it still runs, and reaps it."""
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def spawn(binary, home):
    pid, fd = pty.fork()
    if pid == 0:
        # The size is set before the program starts, so that its first look at it sees 25 x 80.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        env = {k: v for k, v in os.environ.items() if not k.startswith("ALSA_")}
        env["HOME"] = home
        env["XDG_CONFIG_HOME"] = home
        os.execve(binary, [binary], env)
    return pid, fd


CURSOR_QUERY = b"\x1b[6n"
DEVICE_ATTRIBUTES_QUERY = b"\x1b[c"


def answer(fd, buffer, answered):
    """Answers the queries that have come, once each, as a UTF-8 terminal: the probe's
    two-byte character at row 2, column 1 leaves the cursor in column 2."""
    for query, reply in ((CURSOR_QUERY, b"\x1b[2;2R"), (DEVICE_ATTRIBUTES_QUERY, b"\x1b[?62;22c")):
        if query not in answered and query in buffer:
            answered.add(query)
            os.write(fd, reply)


def read_until(fd, text, buffer, timeout, answered):
    """Reads until text is in buffer; returns the monotonic time it arrived."""
    deadline = time.monotonic() + timeout
    while text not in buffer:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(text.decode(errors="replace"))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise EOFError(text.decode(errors="replace"))
            buffer.extend(chunk)
            answer(fd, buffer, answered)
    return time.monotonic()


def first_output(fd, buffer, timeout, answered):
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        raise TimeoutError("first output")
    buffer.extend(os.read(fd, 65536))
    arrived = time.monotonic()
    answer(fd, buffer, answered)
    return arrived


def cpu_ns(pid):
    """CPU time of every thread of the process, in nanoseconds."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that has just ended
    return total


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_run(binary, home, idle_seconds):
    started = time.monotonic()
    pid, fd = spawn(binary, home)
    buffer = bytearray()
    answered = set()
    try:
        first = first_output(fd, buffer, 10, answered) - started
        start_screen = read_until(fd, START_SCREEN_DONE, buffer, 10, answered) - started
        prompt = read_until(fd, PROMPT, buffer, 30, answered) - started
        wall_before, cpu_before = time.monotonic(), cpu_ns(pid)
        # Keep reading, as a terminal would, while the prompt stands.
        deadline = wall_before + idle_seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                buffer.extend(os.read(fd, 65536))
        cpu_share = (cpu_ns(pid) - cpu_before) / 1e9 / (time.monotonic() - wall_before)
        peak = peak_kib(pid)
        os.write(fd, b"x")
        _, status = os.waitpid(pid, 0)
    finally:
        kill_and_reap(pid)
        os.close(fd)
    return {
        "first_ms": first * 1000,
        "start_ms": start_screen * 1000,
        "prompt_s": prompt,
        "cpu_percent": cpu_share * 100,
        "peak_mib": peak / 1024,
        "status": os.waitstatus_to_exitcode(status),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default="build/kestrelon")
    parser.add_argument("runs", nargs="?", type=int, default=3)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds at the prompt")
    parser.add_argument("--against", help="another binary, measured in turn with the first")
    args = parser.parse_args()
    binaries = [args.binary] + ([args.against] if args.against else [])

    columns = [("first_ms", "first output ms", ".1f"), ("start_ms", "start screen ms", ".1f"),
               ("prompt_s", "prompt s", ".2f"), ("cpu_percent", "prompt CPU %", ".3f"),
               ("peak_mib", "peak MiB", ".2f"), ("status", "status", "d")]
    results = {binary: [] for binary in binaries}
    with tempfile.TemporaryDirectory() as home:
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")
        for run in range(args.runs):
            for binary in binaries:
                results[binary].append(one_run(binary, home, args.idle))
    missed = []
    for binary in binaries:
        print(binary)
        print(" ".join([f"{'run':>6}"] + [f"{title:>15}" for _, title, _ in columns]))
        for run, result in enumerate(results[binary]):
            print(" ".join([f"{run + 1:>6}"] +
                           [f"{result[key]:>15{fmt}}" for key, _, fmt in columns]))
        worst = {key: max(r[key] for r in results[binary]) for key, _, _ in columns}
        median = {key: statistics.median(r[key] for r in results[binary]) for key, _, _ in columns}
        for name, row in (("median", median), ("worst", worst)):
            print(" ".join([f"{name:>6}"] + [f"{row[key]:>15{fmt if key != 'status' else 'g'}}"
                                              for key, _, fmt in columns]))
        missed += [f"{binary}: {key} {worst[key]:g} > {goal:g}"
                   for key, goal in GOALS.items() if worst[key] > goal]
        if any(r["status"] != 0 for r in results[binary]):
            missed.append(f"{binary}: exit status not 0")
    print("goals met" if not missed else "goals missed: " + ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
