#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Soak driver: the themed ravelmon under scripted input on a private Xvfb.

It runs `ravelmon --theme nord` (as root it reads the live /proc/slabinfo)
for a chosen time, in cycles of four kinds of activity, each followed by a
quiet period that lasts until the program has taken a timed sample:

  - a burst of pointer motion over the graph, the list and the button row;
  - a click on every button (Stop, Show example data, Run selftest, and
    Refresh last, so that timed sampling is on again);
  - typing into both entries ("Top:" and "Min KB:");
  - wheel zooms and a short drag over the graph.

Input goes through XTEST (xdotool), as a person's would. A timed sample
shows as a "---" line on the program's standard output; the quiet period
ends at the first such line that arrives a second or more after the last
input (the lines that "Show example data" prints come at once and do not
count; a timed sample comes two quiet seconds after the last event).
At the end of each quiet period it records the program's resident memory
(VmRSS in /proc/PID/status), its open descriptors (/proc/PID/fd) and, for
server-side leaks, the X server's resident memory.

With --check (implied by --ci, which also means 60 s) it fails when the
resident memory grows more than --max-rss-growth-kib after the warm-up,
when the descriptor count rises at all, when the program dies, or when no
timed sample arrives although the program can read /proc/slabinfo.

Growth is judged on the private (anonymous) part of the resident memory,
RssAnon, which is what a leak grows: the rest of VmRSS is pages of the
program and its shared libraries, which are mapped in as code first runs
(and their neighbours with them), bounded by the files' sizes; VmRSS is
reported beside it. And it is measured on the floor: the lowest value
of the last few measurements against the lowest of the first few after the
warm-up. A repaint's large temporary buffers come and go with the
allocator (an idle program sometimes still holds a freed block at the top
of its heap, some 700 KiB for a graph-sized image); a leak lifts the floor
itself. The peak is reported beside it.

The points it clicks lie inside each widget as the window lays it out; the
window may be bare (widgets still to come): then the input merely reaches
an empty window, which must stay just as flat.
"""

import argparse
import csv
import os
import signal
import subprocess
import sys
import threading
import time

WINDOW_TITLE = "ravelmon - panecraft"

# Window coordinates (x, y) of what the driver touches, each inside the
# widget in the window's layout.
BUTTONS = [  # in click order; Refresh last turns timed sampling back on
    ("Stop", (440, 562)),
    ("Show example data", (590, 562)),
    ("Run selftest", (765, 562)),
    ("Refresh", (340, 562)),
]
TOP_ENTRY = (100, 562)
MIN_KB_ENTRY = (235, 562)
GRAPH_POINTS = [(200, 160), (480, 200), (760, 250)]
LIST_POINT = (300, 420)
TOP_TEXTS = ["15", "3", "40", "100", "7"]
MIN_KB_TEXTS = ["0", "64", "1024", "8", "0"]


def log(message):
    print("soak: " + message, flush=True)


class Output:
    """Reads the program's standard output and times each "---" line."""

    def __init__(self, stream):
        self.stream = stream
        self.marks = []  # monotonic arrival times of "---" lines
        self.lines = 0
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        for raw in self.stream:
            now = time.monotonic()
            with self.cond:
                self.lines += 1
                if raw.rstrip(b"\n") == b"---":
                    self.marks.append(now)
                    self.cond.notify_all()

    def wait_mark_after(self, earliest, deadline):
        """Waits for a "---" that arrived at or after `earliest`."""
        with self.cond:
            while True:
                if any(m >= earliest for m in self.marks):
                    return True
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self.cond.wait(remaining)


def start_xvfb():
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        proc.kill()
        proc.wait()
        sys.exit("soak: Xvfb did not start")
    return proc, ":" + number.decode().strip()


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


class Driver:
    def __init__(self, display, window):
        self.display = display
        self.window = window
        self.counts = {"motion": 0, "clicks": 0, "texts": 0, "wheel": 0}

    def xdotool(self, *words):
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["xdotool", *words], env=env, check=True, timeout=30,
                       stdout=subprocess.DEVNULL)

    def move(self, point):
        return ["mousemove", "--window", self.window, str(point[0]), str(point[1])]

    def motion_burst(self, cycle):
        words = []
        # A zigzag across the graph, the list and the button row.
        for i in range(60):
            x = 30 + (i * 97 + cycle * 13) % 900
            y = 110 + (i * 53) % 470
            words += self.move((x, y))
        self.xdotool(*words)
        self.counts["motion"] += 60

    def click_buttons(self, cycle):
        words = []
        for _, point in BUTTONS:
            words += self.move(point) + ["click", "1"]
        words += self.move(LIST_POINT) + ["click", "1"]  # select a row
        self.xdotool(*words)
        self.counts["clicks"] += len(BUTTONS) + 1

    def type_entries(self, cycle):
        # Keys go where the pointer is (no window manager on the server), so
        # the pointer stays over the entry while typing. No Return or
        # space: those would also press a focused button.
        clear = ["End"] + ["BackSpace"] * 8
        for point, texts in ((TOP_ENTRY, TOP_TEXTS), (MIN_KB_ENTRY, MIN_KB_TEXTS)):
            text = texts[cycle % len(texts)]
            self.xdotool(*self.move(point), "click", "1", "key", "--delay", "5", *clear,
                         "type", "--delay", "5", text)
            self.counts["texts"] += 1

    def zoom_graph(self, cycle):
        point = GRAPH_POINTS[cycle % len(GRAPH_POINTS)]
        words = self.move(point)
        words += ["click", "--repeat", "3", "--delay", "10", "4"]
        words += ["click", "--repeat", "3", "--delay", "10", "5"]
        # A short drag pans the zoomed view.
        words += ["mousedown", "1"] + self.move((point[0] + 60, point[1])) + ["mouseup", "1"]
        self.xdotool(*words)
        self.counts["wheel"] += 6


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default="build/ravelmon")
    parser.add_argument("--seconds", type=float, default=300.0)
    parser.add_argument("--warmup", type=float, default=20.0,
                        help="seconds before the reference measurement")
    parser.add_argument("--ci", action="store_true", help="60 s with --check")
    parser.add_argument("--check", action="store_true", help="fail on growth")
    parser.add_argument("--max-rss-growth-kib", type=int, default=256)
    parser.add_argument("--out", default="out/soak",
                        help="folder for soak.csv (every measurement) and ravelmon.stderr")
    parser.add_argument("--print-every", type=float, default=10.0)
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="set for ravelmon (BRAMBLE_* are unset otherwise)")
    parser.add_argument("args", nargs="*", help="more arguments for ravelmon")
    args = parser.parse_args()
    if args.ci:
        args.seconds = 60.0
        args.check = True
    return args


def find_window(display):
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "^" + WINDOW_TITLE + "$"],
                           env=env, capture_output=True, text=True, timeout=20, check=True)
    return found.stdout.split()[0]


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run(args):
    xvfb, display = start_xvfb()
    app = None
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("BRAMBLE_")}
        env["DISPLAY"] = display
        env.update(item.split("=", 1) for item in args.env)
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "ravelmon.stderr"), "wb") as err:
            app = subprocess.Popen([args.binary, "--theme", "nord", *args.args], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        output = Output(app.stdout)
        try:
            window = find_window(display)
        except subprocess.SubprocessError:
            log(f"the window did not appear (see {os.path.join(args.out, 'ravelmon.stderr')})")
            return 1
        driver = Driver(display, window)
        return soak(args, app, xvfb, output, driver)
    finally:
        if app is not None:
            stop(app)
        stop(xvfb)


def soak(args, app, xvfb, output, driver):
    can_sample = os.access("/proc/slabinfo", os.R_OK)
    if not can_sample:
        log("/proc/slabinfo is not readable here: no timed samples, input only")
    activities = [driver.motion_burst, driver.click_buttons, driver.type_entries,
                  driver.zoom_graph]
    rows = []
    start = time.monotonic()
    last_print = -args.print_every
    missed = 0
    timed = 0
    step = 0
    while time.monotonic() - start < args.seconds:
        if app.poll() is not None:
            break
        activity = activities[step % len(activities)]
        activity(step // len(activities))
        step += 1
        sent = time.monotonic()
        # The program samples after two quiet seconds, counted from the last
        # input it handled (a little before xdotool returns): wait for that
        # sample. Lines printed by the input itself come well within 1 s.
        if can_sample and output.wait_mark_after(sent + 1.0, sent + 12.0):
            timed += 1
        else:
            missed += can_sample
            time.sleep(max(0.0, sent + 2.5 - time.monotonic()))
        t = time.monotonic() - start
        row = {"t_s": round(t, 2), "rss_kib": rss_kib(app.pid),
               "rss_anon_kib": status_kib(app.pid, "RssAnon"), "fds": fd_count(app.pid),
               "xvfb_rss_kib": rss_kib(xvfb.pid), "timed_samples": timed,
               "activity": activity.__name__}
        rows.append(row)
        if t - last_print >= args.print_every:
            last_print = t
            log("t={t_s:7.1f}s rss={rss_kib} KiB (anon {rss_anon_kib}) fds={fds} xvfb_rss={xvfb_rss_kib} KiB "
                "samples={timed_samples}".format(**row))
    alive = app.poll() is None
    with open(os.path.join(args.out, "soak.csv"), "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=list(rows[0].keys()) if rows else ["t_s"])
        writer.writeheader()
        writer.writerows(rows)
    return report(args, rows, alive, can_sample, missed, driver.counts)


def report(args, rows, alive, can_sample, missed, counts):
    failures = []
    if not alive:
        failures.append("the program ended during the soak")
    after = [r for r in rows if r["t_s"] >= args.warmup]
    if len(after) < 2:
        failures.append(f"too few measurements after the {args.warmup:.0f} s warm-up")
        after = rows
    samples = rows[-1]["timed_samples"] if rows else 0
    if can_sample and samples == 0:
        failures.append("no timed sample arrived")
    log(f"{rows[-1]['t_s'] if rows else 0:.0f} s, {len(rows)} quiet periods, {samples} timed samples"
        f" ({missed} quiet periods without one); input: {counts['motion']} motions,"
        f" {counts['clicks']} clicks, {counts['texts']} typed texts, {counts['wheel']} wheel steps")
    if after:
        window = max(3, len(after) // 6)
        base = min(r["rss_kib"] for r in after[:window])
        floor = min(r["rss_kib"] for r in after[-window:])
        peak = max(after, key=lambda r: r["rss_kib"])
        anon_base = min(r["rss_anon_kib"] for r in after[:window])
        anon_floor = min(r["rss_anon_kib"] for r in after[-window:])
        growth = anon_floor - anon_base
        fd_base = after[0]["fds"]
        fd_growth = max(r["fds"] for r in after) - fd_base
        log(f"RSS: first {rows[0]['rss_kib']} KiB; after the {args.warmup:.0f} s warm-up"
            f" {base} KiB, at the end {floor} KiB (lowest of {window} measurements each),"
            f" {floor - base:+d} KiB; peak {peak['rss_kib']} KiB at t={peak['t_s']:.0f}s after"
            f" {peak['activity']}")
        log(f"private (anonymous) RSS: after warm-up {anon_base} KiB, at the end {anon_floor}"
            f" KiB: growth {growth:+d} KiB (limit {args.max_rss_growth_kib})")
        log(f"descriptors: after warm-up {fd_base}, max {fd_base + fd_growth},"
            f" end {after[-1]['fds']}")
        log(f"X server RSS: after warm-up {after[0]['xvfb_rss_kib']} KiB,"
            f" end {after[-1]['xvfb_rss_kib']} KiB")
        if growth > args.max_rss_growth_kib:
            failures.append(f"private RSS grew by {growth} KiB after warm-up")
        if fd_growth > 0:
            failures.append(f"{fd_growth} more open descriptors after warm-up")
    with open(os.path.join(args.out, "ravelmon.stderr"), errors="replace") as err:
        errors = err.read().splitlines()
    if errors:
        log(f"the program wrote {len(errors)} lines to standard error, the last: {errors[-1]}")
    log(f"measurements in {os.path.join(args.out, 'soak.csv')}")
    for failure in failures:
        log("FAIL: " + failure)
    if args.check and failures:
        return 1
    log("PASS" if not failures else "done (not checked)")
    return 0


if __name__ == "__main__":
    # A stop by SIGTERM (a CI time-out, a killed job) still runs run()'s
    # clean-up, so neither the program nor its Xvfb is left behind.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    sys.exit(run(parse_args()))
