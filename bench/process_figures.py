#!/usr/bin/env python3
"""Start-up time, idle memory and idle CPU of the real binary against a bare
Qt Widgets window of the same size, both under one Xvfb."""
import os
import socket
import statistics
import subprocess
import sys
import time

parlino, bare = sys.argv[1], sys.argv[2]


def start_xvfb():
    for number in range(150, 199):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):
            if subprocess.run(["xdpyinfo", "-display", f":{number}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return server, f":{number}"
            time.sleep(0.1)
        server.kill()
    sys.exit("no Xvfb")


def launch(program, display):
    env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")
    started = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    process = subprocess.Popen([program], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    for line in process.stderr:
        if line.startswith("ready "):
            return process, (int(line.split()[1]) - started) / 1e6
    sys.exit(f"{program} never became ready")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def figure(name, value, unit):
    print(f"figure {name} {value:.3f} {unit}", flush=True)


def port_free(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


if not port_free(566):
    sys.exit("port 566 is in use: the start-up figure waits for the listener on it")
server, display = start_xvfb()
try:
    times = {parlino: [], bare: []}
    rss = {parlino: [], bare: []}
    for _ in range(7):
        for program in (bare, parlino):
            process, ready_ms = launch(program, display)
            times[program].append(ready_ms)
            time.sleep(1)
            rss[program].append(rss_kib(process.pid))
            process.kill()
            process.wait()
    startup = statistics.median(times[parlino]) / statistics.median(times[bare])
    print(f"start-up: parlino {statistics.median(times[parlino]):.1f} ms, bare window "
          f"{statistics.median(times[bare]):.1f} ms; idle RSS {statistics.median(rss[parlino])} KiB against "
          f"{statistics.median(rss[bare])} KiB", file=sys.stderr)
    figure("startup_ratio", startup, "ratio")
    figure("rss_ratio", statistics.median(rss[parlino]) / statistics.median(rss[bare]), "ratio")

    process, _ = launch(parlino, display)
    time.sleep(1)
    before = cpu_ms(process.pid)
    time.sleep(10)
    figure("idle_cpu_ms_10s", cpu_ms(process.pid) - before, "ms")
    process.kill()
    process.wait()
finally:
    server.kill()
