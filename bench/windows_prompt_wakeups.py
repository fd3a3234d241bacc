#!/usr/bin/env python3
"""Wake-ups and CPU of the Windows build's threads while its prompt stands, under wine.

The program runs under wine in a 25 x 80 pseudo-terminal (wine's console then draws into it),
with sound to ALSA's null device through a private HOME. Once the prompt shows and the last
tune has had time to end, each thread's voluntary context switches (its wake-ups from a wait)
and CPU time are read from /proc over the measured span. The program's own threads are those
that carry the program's name; wine's named threads (its audio thread "winealsa_timer") are
shown apart. Run inside tools/wine-env.sh, after the Windows build:

    tools/wine-env.sh python3 bench/windows_prompt_wakeups.py build-win-test/kestrelon.exe [--idle 10]

The blink needs 4 wake-ups a second (two blinks a second, one draw a phase); the goal at the
prompt is no more than that and input.
"""
import argparse
import os
import pty
import select
import struct
import sys
import tempfile
import fcntl
import termios
import time

PROMPT = b"Repeat"


def threads(pid):
    """{tid: (name, voluntary switches, cpu ns)} of every thread of the process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            base = f"/proc/{pid}/task/{tid}"
            name = open(f"{base}/comm").read().strip()
            status = open(f"{base}/status").read()
            switches = int(next(l for l in status.splitlines()
                                if l.startswith("voluntary_ctxt_switches")).split()[1])
            cpu = int(open(f"{base}/schedstat").read().split()[0])
            out[int(tid)] = (name, switches, cpu)
        except (OSError, StopIteration):
            pass  # a thread that has just ended
    return out


def find_program(name, timeout):
    """The pid of the wine process that runs the program, in this wine prefix."""
    prefix = os.environ["WINEPREFIX"].encode()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for p in os.listdir("/proc"):
            if not p.isdigit():
                continue
            try:
                if open(f"/proc/{p}/comm").read().strip() != name[:15]:
                    continue
                if prefix in open(f"/proc/{p}/environ", "rb").read():
                    return int(p)
            except OSError:
                pass
        time.sleep(0.1)
    raise TimeoutError("the program's process")


def drain(fd, buffer, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            buffer.extend(chunk)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds measured")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after the prompt shows before measuring")
    args = parser.parse_args()
    if "WINEPREFIX" not in os.environ:
        sys.exit("run inside tools/wine-env.sh")
    home = tempfile.mkdtemp(dir=os.environ["WINEPREFIX"])
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\n")

    child, fd = pty.fork()
    if child == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.execvpe("wine", ["wine", args.binary], dict(os.environ, HOME=home, TERM="xterm"))
    buffer = bytearray()
    try:
        pid = find_program(os.path.basename(args.binary), 30)
        deadline = time.monotonic() + 60
        while PROMPT not in buffer and time.monotonic() < deadline:
            drain(fd, buffer, 0.2)
        if PROMPT not in buffer:
            sys.exit("the prompt never showed")
        drain(fd, buffer, args.settle)
        before = threads(pid)
        start = time.monotonic()
        drain(fd, buffer, args.idle)
        after = threads(pid)
        span = time.monotonic() - start
    finally:
        os.write(fd, b"\x1b")  # Esc: any key ends it
        drain(fd, bytearray(), 1.0)
        try:
            os.kill(child, 9)
        except ProcessLookupError:
            pass

    program_name = os.path.basename(args.binary)[:15]
    own_wakes = own_cpu = 0.0
    print(f"{'thread':>8} {'name':<16} {'wakes/s':>8} {'cpu %':>7}")
    for tid in sorted(after):
        if tid not in before:
            continue
        name, switches, cpu = after[tid]
        wakes = (switches - before[tid][1]) / span
        share = (cpu - before[tid][2]) / 1e9 / span * 100
        print(f"{tid:>8} {name:<16} {wakes:8.1f} {share:7.3f}")
        if name == program_name:
            own_wakes += wakes
            own_cpu += share
    print(f"program's threads over {span:.1f} s: {own_wakes:.1f} wake-ups/s, {own_cpu:.3f} % of a core")


if __name__ == "__main__":
    main()
