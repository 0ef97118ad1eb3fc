#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# lintrel-cli on the console against cat and picocom, on the same kind of pty
# and with the same feeder, in interleaved rounds: each round runs every
# measure for the three tools one after the other, in an order that turns
# from round to round, so a machine that gets busier moves all of them alike.
#
#   bench/console.py [--cli build/cli/lintrel-cli] [--rounds 3] [--mb 30] [--seconds 5]
#
# The device is a pty the bench opens (raw) and writes to; each tool reads its
# slave. lintrel-cli and picocom run in their console mode, on a terminal of
# their own (a second pty, raw, that the bench drains) as a user would have
# them; cat reads the slave after `stty raw -echo` and writes to /dev/null.
#
# Measures: (a) MB/s to move --mb MB through the tool; (b) CPU at 1 MB/s;
# (c) CPU at 115200 baud's 11,520 B/s in writes every 10 ms, as a UART
# delivers; (d) idle: CPU and wake-ups a second. Each as the median over the
# rounds with its spread, and as ratios to cat (and to picocom) taken round
# by round. Figures only: it asserts nothing.
import argparse
import fcntl
import os
import resource
import select
import signal
import subprocess
import sys
import termios
import threading
import time
import tty

TICK = os.sysconf("SC_CLK_TCK")
TOOLS = ("cat", "lintrel-cli", "picocom")
MARKER = b"lintrel-bench: ready?\r\n"


class Ended(Exception):
    """SIGTERM or SIGHUP: leave as Ctrl+C does, through the finally blocks."""


def end_on_signal(signum, frame):
    raise Ended(f"signal {signum}")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime, all threads


def switches(pid):
    """Voluntary and involuntary context switches of each thread, by thread id."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue  # a thread that just ended
        out[tid] = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
    return out


def bytes_read(pid):
    """What the process has taken in with read() so far (cat's only measure: its output is /dev/null)."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def make_raw(fd):
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def nonblocking(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


def pattern(size):
    """Lines as a device logs them, numbered, 80 bytes each with CR LF."""
    lines = b"".join(b"%-78d\r\n" % i for i in range(size // 80 + 1))
    return lines[:size]


class Run:
    """One tool reading a fresh device pty, with its console pty if it has one. Closed in full."""

    def __init__(self, tool, args, runs):
        runs.append(self)  # first, so whatever happens next is closed with the rest
        self.tool = tool
        self.proc = None
        self.fds = []
        self.console = None  # the console pty's master, which the bench drains
        self.device, slave = os.openpty()
        self.fds += [self.device, slave]
        make_raw(slave)
        self.slave = slave  # held open so the pty stays whole while the tool opens and closes it
        path = self.path = os.ttyname(slave)
        if tool == "cat":
            command = ["sh", "-c", 'stty -F "$1" raw -echo && exec cat "$1" > /dev/null', "sh", path]
            self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
            return
        if tool == "lintrel-cli":
            command = [args.cli, path, "--baud", "115200"]
        else:
            # Quiet, and neither locking the port nor resetting it on the way out.
            command = [args.picocom, "--quiet", "--nolock", "--noreset", "--baud", "115200", path]
        self.console, terminal = os.openpty()
        self.fds += [self.console, terminal]
        make_raw(terminal)  # no output processing: what the tool writes arrives byte for byte

        def controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(command, stdin=terminal, stdout=terminal, stderr=terminal,
                                     start_new_session=True, preexec_fn=controlling_terminal)
        nonblocking(self.console)

    def drain(self):
        """Reads what the console pty holds now; returns how many bytes and whether the marker was there."""
        got, seen = 0, False
        while True:
            try:
                data = os.read(self.console, 65536)
            except BlockingIOError:
                return got, seen
            except OSError:
                return got, seen  # EIO: the tool closed its terminal
            if not data:
                return got, seen
            got += len(data)
            seen = seen or MARKER.strip() in data

    def ready(self, timeout=30):
        """Until the tool passes what the device sends, then until the bench has its last byte."""
        deadline = time.monotonic() + timeout
        start = None
        while True:
            if self.proc.poll() is not None:
                status = self.proc.returncode
                raise RuntimeError(f"{self.tool} ended (status {status}) before reading the port")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.tool} passed nothing on within {timeout} s")
            if self.tool == "cat":
                # What it read before it had the port open (its libraries, the locale) is not the marker.
                if start is None and self.holds_port():
                    start = bytes_read(self.proc.pid)
                    os.write(self.device, MARKER)
                if start is not None and bytes_read(self.proc.pid) - start >= len(MARKER):
                    break
            else:
                # Sent again until it comes through: a tool may flush the port as it opens it.
                os.write(self.device, MARKER)
                if self.drain()[1]:
                    break
            time.sleep(0.1)
        self.settle()

    def holds_port(self):
        try:
            for fd in os.listdir(f"/proc/{self.proc.pid}/fd"):
                if os.readlink(f"/proc/{self.proc.pid}/fd/{fd}") == self.path:
                    return True
        except OSError:
            pass
        return False

    def settle(self):
        """Waits for the line to go quiet: the device's queue empty and nothing more coming out."""
        last = None
        quiet_since = time.monotonic()
        while time.monotonic() - quiet_since < 0.3:
            time.sleep(0.05)
            now = bytes_read(self.proc.pid) if self.tool == "cat" else None
            moved = (self.drain()[0] > 0) if self.console is not None else now != last
            queued = int.from_bytes(fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"), "little")
            if moved or queued:
                quiet_since = time.monotonic()
            last = now

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for fd in self.fds:
            try:
                os.close(fd)
            except OSError:
                pass
        self.fds = []


class Drainer:
    """Reads and discards what the tool writes to its terminal, in a thread, counting the bytes.

    Reads into one buffer and waits only when nothing is there: a drain slower
    than the tool would set the pace of the tool's output instead of the tool.
    """

    def __init__(self, run, target=0):
        self.run, self.target = run, target
        self.got = 0
        self.stop = threading.Event()
        self.reached = threading.Event()
        self.thread = None
        if run.console is not None:
            self.thread = threading.Thread(target=self.drain, daemon=True)
            self.thread.start()

    def drain(self):
        buffer = bytearray(65536)
        while not self.stop.is_set():
            try:
                n = os.readv(self.run.console, [buffer])
            except BlockingIOError:
                select.select([self.run.console], [], [], 0.1)
                continue
            except OSError:
                return  # EIO: the tool closed its terminal
            if n == 0:
                return
            self.got += n
            if self.target and self.got >= self.target:
                self.reached.set()

    def close(self):
        self.stop.set()
        if self.thread is not None:
            self.thread.join()


def write_some(fd, block, sent, count, wait):
    """Writes up to `count` bytes of the pattern from where `sent` stands; waits for room at most `wait` s."""
    period = len(block) // 2
    offset = sent % period
    try:
        return os.write(fd, block[offset:offset + min(count, 65536)])
    except BlockingIOError:
        select.select([], [fd], [], wait)
        return 0


def full_speed(run, size, block):
    """MB/s to move `size` bytes from the device into the tool's terminal (cat: into cat), bytes moved,
    and the share of a core the bench itself used meanwhile."""
    nonblocking(run.device)  # a tool that stops reading must not hold the bench in a write
    base = bytes_read(run.proc.pid) if run.tool == "cat" else 0
    own = resource.getrusage(resource.RUSAGE_SELF)
    drainer = Drainer(run, size)
    try:
        start = time.monotonic()
        deadline = start + max(120.0, size / 1e6)
        sent = 0
        while sent < size and time.monotonic() < deadline and run.proc.poll() is None:
            sent += write_some(run.device, block, sent, size - sent, 0.1)
        while time.monotonic() < deadline and run.proc.poll() is None:
            if run.tool == "cat":
                if bytes_read(run.proc.pid) - base >= size:
                    break
                time.sleep(0.001)
            elif drainer.reached.wait(0.1):
                break
        seconds = time.monotonic() - start
        got = bytes_read(run.proc.pid) - base if run.tool == "cat" else drainer.got
    finally:
        drainer.close()
    used = resource.getrusage(resource.RUSAGE_SELF)
    bench = (used.ru_utime - own.ru_utime + used.ru_stime - own.ru_stime) / seconds
    return min(got, size) / 1e6 / seconds, got, bench


class Feeder:
    """Writes to the device at `rate` bytes a second, every 10 ms, as a UART hands them over."""

    def __init__(self, run, rate, block):
        self.run, self.rate, self.block = run, rate, block
        self.stop = threading.Event()
        self.sent = 0
        self.thread = threading.Thread(target=self.feed, daemon=True)
        self.thread.start()

    def feed(self):
        nonblocking(self.run.device)
        start = time.monotonic()
        tick = 0
        while not self.stop.is_set():
            tick += 1
            delay = start + tick * 0.01 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            # What is due by now, so the pace holds over a late tick.
            due = int((time.monotonic() - start) * self.rate)
            while self.sent < due and not self.stop.is_set():
                self.sent += write_some(self.run.device, self.block, self.sent, due - self.sent, 0.1)

    def close(self):
        self.stop.set()
        self.thread.join()


def paced(run, rate, seconds, block):
    """CPU share and wake-ups a second of the tool over `seconds`, fed at `rate` (0: idle)."""
    drainer = Drainer(run)
    feeder = Feeder(run, rate, block) if rate else None
    try:
        time.sleep(1)  # past the start of the pace
        pid = run.proc.pid
        cpu0, sw0, t0 = cpu_seconds(pid), switches(pid), time.monotonic()
        sent0 = feeder.sent if feeder else 0
        time.sleep(seconds)
        cpu1, sw1, t1 = cpu_seconds(pid), switches(pid), time.monotonic()
        sent1 = feeder.sent if feeder else 0
    finally:
        if feeder:
            feeder.close()
        drainer.close()
    wakes = sum(sw1[t] - sw0[t] for t in sw1 if t in sw0)
    return (cpu1 - cpu0) / (t1 - t0), wakes / (t1 - t0), (sent1 - sent0) / (t1 - t0)


class Figure:
    def __init__(self):
        self.values = []

    def add(self, v):
        self.values.append(v)

    def median(self):
        s = sorted(self.values)
        n = len(s)
        if n == 0:
            return 0.0
        return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2

    def wide(self):
        m = self.median()
        return m != 0 and (max(self.values) - min(self.values)) / m > 0.2

    def text(self, fmt):
        if not self.values:
            return "-"
        return f"{fmt % self.median()} ({fmt % min(self.values)}-{fmt % max(self.values)})"


def ratios(rows, tool, ref):
    """The tool's figure over the reference's, round by round (rounds where the reference is 0 left out)."""
    r = Figure()
    for a, b in zip(rows[tool].values, rows[ref].values):
        if b > 0:
            r.add(a / b)
    return r.text("%.2f")


def table(title, unit, fmt, rows, extra=None, resolution=0.0):
    print(f"\n{title}")
    more = extra[0] if extra else ""
    print(f"  {'tool':<12} {unit + ' median (min-max)':<28} {'/ cat':<20} {'/ picocom':<20}{more}")
    for tool in TOOLS:
        to_cat = ratios(rows, tool, "cat") if tool != "cat" else ""
        to_picocom = ratios(rows, tool, "picocom") if tool == "lintrel-cli" else ""
        more = "  " + extra[1][tool].text(extra[2]) if extra else ""
        print(f"  {tool:<12} {rows[tool].text(fmt):<28} {to_cat:<20} {to_picocom:<20}{more}")
    values = rows["cat"].values
    if rows["cat"].wide() and max(values) - min(values) <= resolution * 1.01:
        print(f"  cat's spread is one clock tick ({resolution:.2f} %): the resolution of /proc/PID/stat, "
              "not a busy machine")
    elif rows["cat"].wide():
        print("  WARNING: cat's own spread is over 20 % of its median: the machine was busy, "
              "claim no aim from this")


def machine(when):
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"{when}: {os.cpu_count()} CPUs ({len(os.sched_getaffinity(0))} usable), load average {load}")


def main():
    parser = argparse.ArgumentParser(description="lintrel-cli on the console against cat and picocom")
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    parser.add_argument("--cli", default=os.path.join(root, "build/cli/lintrel-cli"))
    parser.add_argument("--picocom", default="picocom")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--mb", type=float, default=30.0, help="MB moved at full speed (1 MB = 10^6 bytes)")
    parser.add_argument("--seconds", type=float, default=5.0, help="each CPU measuring window")
    args = parser.parse_args()
    for tool in (args.cli, args.picocom):
        if subprocess.run(["sh", "-c", 'command -v "$1"', "sh", tool], stdout=subprocess.DEVNULL).returncode:
            sys.exit(f"console.py: {tool} not found "
                     "(picocom: apt-get install picocom; lintrel-cli: build the lintrel-cli target)")

    # Ctrl+C raises even where the shell started the bench with SIGINT ignored (in the background).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, end_on_signal)
    signal.signal(signal.SIGHUP, end_on_signal)
    size = int(args.mb * 1e6)
    # Twice over, so that a write of up to 64 KiB from anywhere in the period is one slice, not copied.
    block = memoryview(pattern(1 << 20) * 2)
    paces = (("b", "CPU at 1 MB/s", 1e6), ("c", "CPU at 115200 baud (11,520 B/s, writes every 10 ms)", 11520),
             ("d", "idle, nothing coming", 0))
    speed = {t: Figure() for t in TOOLS}
    cpu = {p[0]: {t: Figure() for t in TOOLS} for p in paces}
    wakes = {p[0]: {t: Figure() for t in TOOLS} for p in paces}
    notes = []

    machine("start")
    for command in ([args.cli, "--version"], [args.picocom, "--help"]):
        out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
        print(out.splitlines()[0] if out else command[0])
    print(f"{args.rounds} rounds; full speed {args.mb:g} MB; CPU windows of {args.seconds:g} s "
          f"(/proc/PID/stat counts in ticks of {1000 // TICK} ms: "
          f"{100 / TICK / args.seconds:.2f} % resolution)")
    runs = []
    try:
        for r in range(args.rounds):
            order = TOOLS[r % 3:] + TOOLS[:r % 3]
            print(f"round {r + 1}: {', '.join(order)}", flush=True)
            for tool in order:
                run = Run(tool, args, runs)
                run.ready()
                rate, got, bench = full_speed(run, size, block)
                speed[tool].add(rate)
                if got < size:
                    notes.append(f"round {r + 1}: {tool} passed on {got} of {size} bytes before it stopped")
                if bench >= 0.9:
                    notes.append(f"round {r + 1}: {tool} at full speed: the bench kept a core busy "
                                 f"({bench * 100:.0f} %), it may have set the pace")
                run.close()
                runs.remove(run)
            for key, _, rate in paces:
                for tool in order:
                    run = Run(tool, args, runs)
                    run.ready()
                    share, wake, fed = paced(run, rate, args.seconds, block)
                    cpu[key][tool].add(share * 100)
                    wakes[key][tool].add(wake)
                    if rate and fed < rate * 0.9:
                        notes.append(f"round {r + 1}: ({key}) {tool}: fed only {fed:.0f} B/s of {rate:.0f}")
                    run.close()
                    runs.remove(run)
    except KeyboardInterrupt:
        print("\ninterrupted: the figures so far", file=sys.stderr)
    except Ended as e:
        print(f"\nended by {e}: the figures so far", file=sys.stderr)
    finally:
        for run in runs:
            run.close()

    table(f"(a) full speed, {args.mb:g} MB: lintrel-cli and picocom timed until the bytes arrive at their "
          "terminal (raw, so the counts match); cat, writing to /dev/null, until it has read them "
          "(/proc/PID/io rchar)", "MB/s", "%.1f", speed)
    for key, title, _ in paces:
        table(f"({key}) {title}: CPU % of a core (user+system)", "CPU %", "%.2f", cpu[key],
              ("wake-ups/s median (min-max)", wakes[key], "%.1f"), 100 / TICK / args.seconds)
    for note in notes:
        print("note: " + note)
    machine("end")


if __name__ == "__main__":
    main()
