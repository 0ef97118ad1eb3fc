#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Wake-ups and CPU of each of the terminal's threads while it reads a pty at
# a steady pace: idle, 115200 baud (11,520 B/s) and 1 MB/s by default.
# Each thread's context switches a second are its wake-ups; a thread that
# wakes while nothing changes is waste.
#
#   bench/wakeups.py [build/app/lintrel] [seconds per pace] [ports]
#
# With ports (default 1), that many ptys in as many tabs, each fed at the pace.
#
# Runs the window offscreen unless DISPLAY is set.
import os, pty, subprocess, sys, threading, time, tty

app = sys.argv[1] if len(sys.argv) > 1 else "build/app/lintrel"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
count = int(sys.argv[3]) if len(sys.argv) > 3 else 1
tick = os.sysconf("SC_CLK_TCK")

def threads(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        cpu = (int(fields[11]) + int(fields[12])) / tick
        switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
        out[tid] = (name, cpu, switches)
    return out

def feed(master, rate, stop):
    line = b"".join(b"%-78d\r\n" % i for i in range(128))
    sent, start = 0, time.monotonic()
    while not stop.is_set():
        if rate == 0:
            time.sleep(0.05)
            continue
        due = start + sent / rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        n = min(len(line), max(1, int(rate / 100)))
        os.write(master, line[:n])
        sent += n

masters, args = [], []
for _ in range(count):
    master, slave = pty.openpty()
    tty.setraw(slave)
    masters.append(master)
    args += ["--port", os.ttyname(slave)]
env = dict(os.environ)
if not env.get("DISPLAY"):
    env["QT_QPA_PLATFORM"] = "offscreen"
# As at a first start, keeping nothing: the user's own settings stay as they are.
proc = subprocess.Popen([app, "--fresh"] + args + ["--open"], env=env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    time.sleep(3)  # up and open
    for label, rate in (("idle", 0), ("115200 baud", 11520), ("1 MB/s", 1e6)):
        stop = threading.Event()
        feeders = [threading.Thread(target=feed, args=(m, rate, stop)) for m in masters]
        for feeder in feeders:
            feeder.start()
        time.sleep(1)
        before = threads(proc.pid)
        time.sleep(seconds)
        after = threads(proc.pid)
        stop.set()
        for feeder in feeders:
            feeder.join()
        total_cpu = total_wakes = 0
        rows = []
        for tid, (name, cpu, switches) in after.items():
            if tid not in before:
                continue
            dcpu = (cpu - before[tid][1]) / seconds
            dwake = (switches - before[tid][2]) / seconds
            total_cpu += dcpu
            total_wakes += dwake
            if dwake >= 0.5 or dcpu > 0:
                rows.append(f"    {name:<18} {dwake:8.1f} wake-ups/s  CPU {dcpu * 100:5.1f} %")
        print(f"{label}: {total_wakes:.0f} wake-ups/s, CPU {total_cpu * 100:.1f} % of a core")
        print("\n".join(rows))
        # Drain what the app has not read yet before the next pace.
        time.sleep(0.5)
finally:
    proc.terminate()
    proc.wait(timeout=10)
