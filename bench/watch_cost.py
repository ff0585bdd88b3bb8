#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What watching costs: CPU over a run of timed samples and resident memory.

Runs the themed program on a private Xvfb for SECONDS with the live
/proc/slabinfo, and beside it, over the same seconds, the floor of
watching: bench/bare_reader, which reads the file every two seconds and
does nothing else (most of that is the kernel producing the file). The
program's CPU is counted together with the X server's, since the server
does the drawing the program asks for and serves no other client. Memory:
the program's resident set once it idles, beside a minimal Xlib client that
opens one window and loads the same font.

Prints one `key value` line per figure (seconds of CPU, kilobytes), which
bench/summary.py reads.

usage: watch_cost.py RAVELMON BENCH_DIR [SECONDS]
(BENCH_DIR holds minimal_client and bare_reader)
"""
import os
import select
import subprocess
import sys
import time

def cpu_seconds(pid):
    """CPU time of every thread of one process, in seconds: the scheduler's
    nanosecond count, since utime and stime tick only every 10 ms."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total / 1e9


def rss_kb(pid, field="VmRSS"):
    """Resident kB: VmRSS in all, or RssAnon, the private part a leak grows."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.5)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        server.kill()
        sys.exit("watch_cost: Xvfb did not start")
    return server, ":" + number.decode().strip()


def wait_for_window(display, title):
    """Blocks until a window with this title is mapped (xdotool --sync)."""
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title],
                   env={**os.environ, "DISPLAY": display}, stdout=subprocess.DEVNULL,
                   timeout=30, check=True)


def program_memory(display, minimal):
    """Resident and private kB of the minimal client once its window is mapped."""
    client = subprocess.Popen([minimal], env={**os.environ, "DISPLAY": display},
                              stdout=subprocess.PIPE, text=True)
    try:
        client.stdout.readline()  # "ready": mapped and the font loaded
        time.sleep(0.5)  # let the first Expose be served
        return rss_kb(client.pid), rss_kb(client.pid, "RssAnon")
    finally:
        client.kill()
        client.wait()


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    ravelmon = sys.argv[1]
    minimal = os.path.join(sys.argv[2], "minimal_client")
    bare = os.path.join(sys.argv[2], "bare_reader")
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    if not os.access("/proc/slabinfo", os.R_OK):
        print("watch_cost: /proc/slabinfo is not readable; the figures need root", file=sys.stderr)

    server, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith("BRAMBLE_")}
    env["DISPLAY"] = display
    program = subprocess.Popen([ravelmon, "--theme", "nord"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reader = subprocess.Popen([bare], stdout=subprocess.PIPE, text=True)
    try:
        wait_for_window(display, "ravelmon - panecraft")
        reader.stdout.readline()  # "ready"
        time.sleep(5.0)  # past the start-up work of both
        idle_rss = rss_kb(program.pid)
        idle_anon = rss_kb(program.pid, "RssAnon")
        start = (cpu_seconds(program.pid), cpu_seconds(server.pid), cpu_seconds(reader.pid))
        time.sleep(seconds)
        end = (cpu_seconds(program.pid), cpu_seconds(server.pid), cpu_seconds(reader.pid))
        end_rss = rss_kb(program.pid)
        minimal_rss, minimal_anon = program_memory(display, minimal)
    finally:
        program.kill()
        program.wait()
        reader.kill()
        reader.wait()
        server.kill()
        server.wait()

    print(f"seconds {seconds:g}")
    print(f"ravelmon_cpu_s {end[0] - start[0]:.3f}")
    print(f"xserver_cpu_s {end[1] - start[1]:.3f}")
    print(f"bare_reader_cpu_s {end[2] - start[2]:.3f}")
    print(f"ravelmon_rss_kb {idle_rss}")
    print(f"ravelmon_rss_end_kb {end_rss}")
    print(f"minimal_rss_kb {minimal_rss}")
    print(f"ravelmon_anon_kb {idle_anon}")
    print(f"minimal_anon_kb {minimal_anon}")


if __name__ == "__main__":
    main()
