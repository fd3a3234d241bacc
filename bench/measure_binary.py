#!/usr/bin/env python3
"""Measures the real binary in a 25 x 80 pseudo-terminal.

Reports the wall time from start to the finished start screen and to the prompt, the CPU share
while the prompt stands, and the peak memory. Run after `make build`:

    python3 bench/measure_binary.py [build/kestrelon] [runs]
"""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import tempfile
import termios
import time

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/kestrelon"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
START_SCREEN_DONE = "\u2591" * 41  # the empty progress bar, the start screen's last element
PROMPT = "Press R To Repeat Or Any Other Key To Exit"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def spawn(home):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["HOME"] = home  # silent sound: the private .asoundrc sends default to null
        os.execv(BINARY, [BINARY])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return pid, fd


def read_until(fd, text, buffer, timeout):
    deadline = time.monotonic() + timeout
    while text not in buffer.decode("utf-8", "replace"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(text)
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            buffer.extend(os.read(fd, 65536))
    return time.monotonic()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_run(home):
    started = time.monotonic()
    pid, fd = spawn(home)
    buffer = bytearray()
    first_frame = read_until(fd, START_SCREEN_DONE, buffer, 10) - started
    prompt = read_until(fd, PROMPT, buffer, 30) - started
    cpu_before = cpu_seconds(pid)
    time.sleep(3)
    cpu_share = (cpu_seconds(pid) - cpu_before) / 3
    peak = peak_kib(pid)
    os.write(fd, b"x")
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return first_frame, prompt, cpu_share, peak, os.waitstatus_to_exitcode(status)


def main():
    with tempfile.TemporaryDirectory() as home:
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")
        print(f"{'run':>3} {'first frame ms':>15} {'prompt s':>9} {'prompt CPU %':>13} "
              f"{'peak MiB':>9} {'status':>6}")
        for run in range(RUNS):
            first, prompt, cpu, peak, status = one_run(home)
            print(f"{run + 1:>3} {first * 1000:>15.1f} {prompt:>9.2f} {cpu * 100:>13.2f} "
                  f"{peak / 1024:>9.2f} {status:>6}")


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
