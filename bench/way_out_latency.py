#!/usr/bin/env python3
"""Measures how soon the real binary ends once asked, while its terminal takes no output.

Each run starts the program in a 25 x 80 pseudo-terminal, waits for its title, suspends the
terminal's output (tcflow TCOOFF on the program's side, as flow control does), waits until the
program's writes wait on it, then asks it to end: Ctrl+C typed, SIGTERM or SIGINT. With
--resize the terminal is resized first, so that a repaint too waits on the output. It reports
the time from the request to the process's end and its exit status, the output still suspended:

    python3 bench/way_out_latency.py [--resize] [build/kestrelon] [runs]

Goal: every end within 500 ms, with status 0; the exit status is 1 when a run misses it.
"""
import argparse
import fcntl
import os
import select
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

from measure_binary import kill_and_reap

TITLE = b"terminate"
ROWS, COLUMNS = 25, 80
GOAL_MS = 500.0
WAYS = {"ctrl-c": None, "sigterm": signal.SIGTERM, "sigint": signal.SIGINT}


def spawn(binary, home):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ALSA_")}
        env["HOME"] = home
        env["XDG_CONFIG_HOME"] = home
        os.execve(binary, [binary], env)
    return pid, master, slave


def read_until(fd, text, timeout):
    buffer = bytearray()
    deadline = time.monotonic() + timeout
    while text not in buffer:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(text.decode())
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            buffer.extend(os.read(fd, 65536))


def one_run(binary, home, way, resize):
    pid, master, slave = spawn(binary, home)
    try:
        read_until(master, TITLE, 10)
        termios.tcflow(slave, termios.TCOOFF)
        time.sleep(0.3)  # the program's next write waits
        if resize:
            # SIGWINCH to the program: its repaint waits on the output too.
            size = struct.pack("HHHH", ROWS + 5, COLUMNS + 20, 0, 0)
            fcntl.ioctl(master, termios.TIOCSWINSZ, size)
            time.sleep(0.3)
        asked = time.monotonic()
        if WAYS[way] is None:
            os.write(master, b"\x03")
        else:
            os.kill(pid, WAYS[way])
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() - asked > 5:
                return float("inf"), None  # no end within 5 s
            time.sleep(0.001)
        took_ms = (time.monotonic() - asked) * 1000
    finally:
        kill_and_reap(pid)
        termios.tcflow(slave, termios.TCOON)
        os.close(master)
        os.close(slave)
    return took_ms, os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default="build/kestrelon")
    parser.add_argument("runs", nargs="?", type=int, default=5)
    parser.add_argument("--resize", action="store_true", help="resize the terminal before asking")
    args = parser.parse_args()
    missed = False
    with tempfile.TemporaryDirectory() as home:
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")
        print(f"{'way':>8} {'median ms':>10} {'max ms':>8} statuses")
        for way in WAYS:
            runs = [one_run(args.binary, home, way, args.resize) for _ in range(args.runs)]
            times = [t for t, _ in runs]
            statuses = sorted({s for _, s in runs}, key=str)
            print(f"{way:>8} {statistics.median(times):10.1f} {max(times):8.1f} {statuses}")
            missed |= max(times) > GOAL_MS or statuses != [0]
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
