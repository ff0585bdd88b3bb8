#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark summary: each figure beside its floor or peer, as a ratio.

Reads the JSON that scripts/run-benchmarks.sh had every driver write into
OUT_DIR, runs watch_cost.py for the CPU and memory figures, and prints one
Markdown table. With --doc FILE it also writes that table, the command and
the machine into FILE.

usage: summary.py BUILD_DIR OUT_DIR [--watch-seconds N] [--watch-runs N] [--doc FILE]
"""
import argparse
import json
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def load(out_dir, driver):
    """name -> benchmark record of one driver's JSON, {} when it did not run."""
    path = os.path.join(out_dir, driver + ".json")
    try:
        with open(path) as f:
            return {b["name"]: b for b in json.load(f)["benchmarks"]}
    except (OSError, ValueError, KeyError):
        return {}


def find(records, prefix):
    for name, record in records.items():
        if name.startswith(prefix):
            return record
    return None


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, ours, peer, ratio, goal, met):
        verdict = "" if met is None else ("met" if met else "NOT met")
        self.rows.append((figure, ours, peer, ratio, goal, verdict))

    def missing(self, figure, why):
        self.rows.append((figure, "not measured", why, "", "", ""))

    def markdown(self):
        head = ("figure", "ravelmon", "floor or peer", "ratio", "goal", "")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def slab_rows(table, out_dir):
    r = find(load(out_dir, "bench_slab"), "BM_LiveReadRankVsBareInterleaved")
    if r is None:
        return table.missing("read + rank + report live /proc/slabinfo", "bench_slab did not run")
    ratio = r["ratio"]
    table.add("read + rank + report live /proc/slabinfo", f"{r['reader_us']:.0f} us",
              f"bare read() {r['bare_us']:.0f} us", f"{ratio:.2f}x", "<= 1.2x", ratio <= 1.2)


def per_theme(table, records, name, figure):
    """(themed, figure, record) for BM_<name>Themed and BM_<name>Unthemed;
    one that did not run is noted as missing."""
    for themed in ("Themed", "Unthemed"):
        r = find(records, f"BM_{name}{themed}/")
        if r is None:
            table.missing(figure(themed), "bench_repaint did not run")
            continue
        yield themed, figure(themed), r


def repaint_rows(table, out_dir):
    """Each repaint beside its two floors: its own requests with no
    read-back, and one XPutImage of the whole finished frame."""
    records = load(out_dir, "bench_repaint")
    found = {}
    for themed, figure, r in per_theme(table, records, "Repaint",
                                       lambda t: f"{t.lower()} full repaint"):
        found[themed] = r
        ratio = r["ratio"]
        table.add(f"{figure} vs its requests with no read-back", f"{r['repaint_us']:.0f} us",
                  f"{r['floor_us']:.0f} us ({r['reads']:.0f} read-backs left out)", f"{ratio:.2f}x",
                  "<= 1.2x", ratio <= 1.2)
        table.add(f"{figure} vs one XPutImage of the frame", f"{r['repaint_us']:.0f} us",
                  f"{r['frame_put_us']:.0f} us", f"{r['frame_put_ratio']:.2f}x", "", None)
        if "client_cpu_us" in r:
            ours = r["client_cpu_us"] + r["server_cpu_us"]
            floor = r["floor_client_cpu_us"] + r["floor_server_cpu_us"]
            table.add(f"{figure}, CPU of client + X server", f"{r['client_cpu_us']:.0f} + "
                      f"{r['server_cpu_us']:.0f} us",
                      f"its requests with no read-back {r['floor_client_cpu_us']:.0f} + "
                      f"{r['floor_server_cpu_us']:.0f} us",
                      f"{ours / floor:.2f}x" if floor > 0 else "", "", None)
    if len(found) == 2:
        ratio = found["Themed"]["repaint_us"] / found["Unthemed"]["repaint_us"]
        table.add("themed vs unthemed full repaint", f"{found['Themed']['repaint_us']:.0f} us",
                  f"unthemed {found['Unthemed']['repaint_us']:.0f} us", f"{ratio:.2f}x", "<= 2x",
                  ratio <= 2)
    for _, figure, r in per_theme(table, records, "SampleRepaint",
                                  lambda t: f"{t.lower()} repaint after a timed sample"):
        source = r.get("label", "")
        table.add(f"{figure} ({source}) vs a whole repaint of the same state",
                  f"{r['sample_us']:.0f} us, CPU {r['client_cpu_us']:.0f} + "
                  f"{r['server_cpu_us']:.0f} us, {r['requests']:.0f} requests",
                  f"{r['whole_us']:.0f} us, CPU {r['whole_client_cpu_us']:.0f} + "
                  f"{r['whole_server_cpu_us']:.0f} us, {r['whole_requests']:.0f} requests",
                  f"{r['ratio']:.2f}x", "", None)
    def median(prefix):
        return next((r for name, r in records.items()
                     if name.startswith(prefix) and name.endswith("_median")), None)

    small = median("BM_RepaintThemedAtSize/960/680/")
    for size in ("3840/2160", "7680/4320"):
        large = median(f"BM_RepaintThemedAtSize/{size}/")
        figure = f"themed repaint in a {size.replace('/', 'x')} window"
        if small is None or large is None:
            table.missing(figure, "bench_repaint did not run")
            continue
        ratio = large["repaint_us"] / small["repaint_us"]
        goal = 1.3 if size == "3840/2160" else None
        table.add(figure + " (median of 5)", f"{large['repaint_us']:.0f} us", f"960x680 {small['repaint_us']:.0f} us",
                  f"{ratio:.2f}x", f"<= {goal}x" if goal else "", ratio <= goal if goal else None)


def memory_rows(table, out_dir):
    r = find(load(out_dir, "bench_memory"), "BM_LongWatchRssAnon")
    figure = "private memory (RssAnon), samples 500 to 6,000, themed"
    if r is None:
        return table.missing(figure, "bench_memory did not run")
    growth, peak = r["growth_kb"], r["peak_growth_kb"]
    table.add(figure, f"+{growth:.0f} KiB (highest +{peak:.0f})",
              f"at sample 500 {r['rss_anon_kb_500']:.0f} KiB", "", "<= +256 KiB", growth <= 256)


def flood_rows(table, out_dir):
    r = find(load(out_dir, "bench_sync_flood"), "BM_SyncFloodRssAnon")
    figure = "private memory (RssAnon) after 1,000,000 sync messages from another client"
    if r is None:
        return table.missing(figure, "bench_sync_flood did not run")
    table.add(figure, f"{r['rss_anon_kb_after']:.0f} KiB ({r['answers']:.0f} answers)",
              f"before the flood {r['rss_anon_kb_before']:.0f} KiB",
              f"{r['rss_anon_kb_after'] / r['rss_anon_kb_before']:.2f}x", "", None)


def sample_rows(table, out_dir):
    r = find(load(out_dir, "bench_sample_cost"), "BM_TimedSampleParts")
    figure = "one timed sample, themed, 300 ms apart: ravelmon + X server CPU"
    if r is None:
        return table.missing(figure, "bench_sample_cost did not run")
    ours = r["read_us"] + r["report_us"] + r["view_us"] + r["repaint_us"]
    table.add(figure,
              f"{ours:.0f} + {r['server_us']:.0f} us (read {r['read_us']:.0f}, report "
              f"{r['report_us']:.0f}, view {r['view_us']:.0f}, repaint {r['repaint_us']:.0f}, "
              f"{r['requests']:.0f} requests)",
              f"bare read() {r['bare_read_us']:.0f} us",
              f"{(ours + r['server_us']) / r['bare_read_us']:.2f}x", "", None)


def text_rows(table, out_dir):
    records = load(out_dir, "bench_text")
    hit, uncached = find(records, "BM_TextWidthHit"), find(records, "BM_TextWidthUncached")
    if hit is None or uncached is None:
        return table.missing("text width, cache hit", "bench_text did not run")
    table.add("text width, cache hit vs the XTextWidth it saves", f"{hit['real_time']:.1f} ns",
              f"XTextWidth {uncached['real_time']:.1f} ns",
              f"{hit['real_time'] / uncached['real_time']:.1f}x", "", None)


def remote_rows(table, out_dir):
    records = load(out_dir, "bench_remote")
    r, floor = find(records, "BM_RemoteHoverRepaintThemed"), find(records, "BM_RemoteHoverFloor")
    figure = "themed hover repaint over 25 ms each way, until done"
    if r is None or floor is None:
        return table.missing(figure, "bench_remote did not run")
    table.add(figure, f"{r['settle_ms']:.0f} ms", f"the motion and one round trip {floor['settle_ms']:.0f} ms",
              f"{r['settle_ms'] / floor['settle_ms']:.1f}x", "<= 100 ms", r["settle_ms"] <= 100)


def startup_rows(table, out_dir):
    """Exec to the end of the first frame beside a minimal Xlib client, in
    the same run: over 25 ms each way, and locally."""
    records = load(out_dir, "bench_startup")
    for name, where, goal in (("BM_StartupRemote", "over 25 ms each way", None),
                              ("BM_StartupLocal", "locally", 2.0)):
        r = find(records, name)
        for themed in ("themed", "unthemed"):
            figure = f"{themed} start-up {where}, exec to the end of the first frame"
            if r is None:
                table.missing(figure, "bench_startup did not run")
                continue
            ours, floor = r[themed + "_ms"], r["minimal_ms"]
            if goal is None:
                goal_text, met = ("<= minimal + 200 ms", ours <= floor + 200) if themed == "themed" else ("", None)
            else:
                goal_text, met = (f"<= {goal:g}x", ours <= goal * floor) if themed == "themed" else ("", None)
            table.add(figure, f"{ours:.1f} ms ({r[themed + '_replies']:.0f} replies)",
                      f"minimal Xlib client {floor:.1f} ms ({r['minimal_replies']:.0f} replies)",
                      f"{ours / floor:.2f}x", goal_text, met)


def kb(value):
    """Bytes as the wire figures give them: kilobytes of 1000 bytes."""
    return f"{value / 1000:.1f} KB"


def wire_rows(table, out_dir):
    """What the program writes to its X connection (through a relay that
    counts it), themed beside unthemed, and the themed sweep on a slow
    link beside a round trip alone."""
    records = load(out_dir, "bench_wire")
    themed, plain = find(records, "BM_WireBytesThemed"), find(records, "BM_WireBytesUnthemed")
    things = (("expose", "a whole repaint (an Expose, immediate mode)", None),
              ("graph_move", "one pointer move over the graph", 8000),
              ("digit", 'one digit typed into "Top:"', 8000),
              ("list_move", "one pointer move over the list", 8000),
              ("steady_sample", "a timed sample in the steady state", 3000),
              ("sample_after_digit", "the first timed sample after that digit", 16000))
    for key, what, goal in things:
        figure = f"bytes sent for {what}, themed"
        if themed is None or plain is None:
            table.missing(figure, "bench_wire did not run")
            continue
        ours, peer = themed[key + "_up"], plain[key + "_up"]
        table.add(figure, f"{kb(ours)} ({kb(themed[key + '_down'])} back)", f"unthemed {kb(peer)}",
                  f"{ours / peer:.1f}x" if peer > 0 else "", f"<= {kb(goal)}" if goal else "",
                  ours <= goal if goal else None)
    for name, goal in (("Themed", 150), ("Unthemed", None)):
        r = find(records, f"BM_WireSweep{name}")
        figure = (f"{name.lower()}: 10 moves over the graph in 0.2 s at 20 Mbit/s, 25 ms each way, "
                  "until the server has it all after the last")
        if r is None:
            table.missing(figure, "bench_wire did not run")
            continue
        table.add(figure, f"{r['after_last_ms']:.0f} ms ({kb(r['sweep_up'])} sent)",
                  f"a round trip alone {r['floor_ms']:.0f} ms",
                  f"{r['after_last_ms'] / r['floor_ms']:.1f}x", f"<= {goal} ms" if goal else "",
                  r["after_last_ms"] <= goal if goal else None)


def motion_rows(table, out_dir):
    r = find(load(out_dir, "bench_repaint"), "BM_MotionBurst400Themed/")
    if r is None:
        return table.missing("400 pointer moves over the themed graph", "bench_repaint did not run")
    each = find(load(out_dir, "bench_repaint"), "BM_MotionBurst400ThemedRepaintEach")
    peer = f"a repaint per move {each['idle_ms']:.0f} ms" if each else ""
    table.add("400 pointer moves over the themed graph, until idle", f"{r['idle_ms']:.1f} ms",
              peer, f"{r['repaints_per_burst']:.0f} repaint", "<= 100 ms", r["idle_ms"] <= 100)


def motion_cpu_rows(table, out_dir):
    figure = "CPU of pointer motion at 50 Hz over the themed graph (ravelmon + X server)"
    r = find(load(out_dir, "bench_wire"), "BM_MotionCpuThemed")
    if r is None:
        return table.missing(figure, "bench_wire did not run")
    table.add(figure,
              f"{r['motion_pct']:.2f}% of a core ({r['motion_program_pct']:.2f} + "
              f"{r['motion_server_pct']:.2f})",
              f"pointer at rest {r['idle_pct']:.2f}%", "", "<= 2%", r["motion_pct"] <= 2)


def blend_rows(table, out_dir):
    r = find(load(out_dir, "bench_shape_core"), "BM_BlendRows")
    if r is None:
        return table.missing("sprite blend", "bench_shape_core did not run")
    rate = r["items_per_second"]
    table.add("sprite blend", f"{rate / 1e9:.2f} Gpx/s", "", "", ">= 0.2 Gpx/s", rate >= 2e8)


def png_rows(table, out_dir):
    records = load(out_dir, "bench_png")
    ours = find(records, "BM_WritePng/0/")
    floor = find(records, "BM_FwriteFloor/0/")
    pil = find(records, "BM_PilSave/0/")
    if ours is None or floor is None:
        return table.missing("write_png 960x680", "bench_png did not run")
    rate = ours["bytes_per_second"]
    table.add("write_png 960x680 vs one fwrite", f"{rate / 1e9:.2f} GB/s",
              f"fwrite {floor['bytes_per_second'] / 1e9:.2f} GB/s",
              f"{floor['bytes_per_second'] / rate:.2f}x fwrite's time", ">= 1 GB/s", rate >= 1e9)
    if pil is not None:
        speedup = rate / pil["bytes_per_second"]
        table.add("write_png 960x680 vs PIL", f"{rate / 1e9:.2f} GB/s",
                  f"PIL {pil['bytes_per_second'] / 1e6:.0f} MB/s", f"{speedup:.1f}x faster",
                  ">= 5x", speedup >= 5)


def watch_rows(table, build_dir, seconds, runs):
    """Watching beside a bare reader of the file, each run side by side;
    the median of the runs' ratios, since one run's swings with the load."""
    command = [sys.executable, os.path.join(HERE, "watch_cost.py"),
               os.path.join(build_dir, "ravelmon"),
               os.path.join(build_dir, "bench"), str(seconds)]
    results = []
    for _ in range(max(runs, 1)):
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 120,
                                 check=True).stdout
        except (subprocess.SubprocessError, OSError) as e:
            table.missing("CPU watching", f"watch_cost.py failed: {e}")
            return
        f = dict(line.split() for line in out.splitlines() if line.strip())
        ours = float(f["ravelmon_cpu_s"]) + float(f["xserver_cpu_s"])
        floor = float(f["bare_reader_cpu_s"])
        results.append((ours / floor if floor > 0 else float("inf"), ours, floor, f))
    results.sort(key=lambda r: r[0])
    ratio, ours, floor, f = results[len(results) // 2]
    spread = f"{results[0][0]:.2f} to {results[-1][0]:.2f}"
    table.add(f"CPU watching {seconds:g} s, themed (ravelmon + X server), median of {len(results)}",
              f"{ours * 1e3:.0f} ms ({float(f['ravelmon_cpu_s']) * 1e3:.0f} + "
              f"{float(f['xserver_cpu_s']) * 1e3:.0f})",
              f"reading the file every 2 s {floor * 1e3:.0f} ms",
              f"{ratio:.2f}x ({spread})" if len(results) > 1 else f"{ratio:.2f}x", "<= 1.3x",
              ratio <= 1.3)
    rss, floor = int(f["ravelmon_rss_kb"]), int(f["minimal_rss_kb"])
    table.add("idle resident memory, themed", f"{rss / 1024:.1f} MiB",
              f"minimal Xlib client {floor / 1024:.1f} MiB", f"{rss / floor:.2f}x", "<= 1.6x",
              rss <= 1.6 * floor)
    anon, floor = int(f["ravelmon_anon_kb"]), int(f["minimal_anon_kb"])
    table.add("idle private memory (RssAnon), themed", f"{anon} KiB",
              f"minimal Xlib client {floor} KiB", f"{anon / floor:.2f}x", "", None)


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"


BEGIN, END = "<!-- summary:begin -->", "<!-- summary:end -->"


def write_doc(path, table_text):
    """Replaces the summary between its markers, keeping the rest of the
    document (the soak figures, the notes) as it is."""
    block = (f"{BEGIN}\nProduced by `make bench BENCH_DOC=docs/performance.md` on {time.strftime('%Y-%m-%d')}, on {machine()}.\n\n"
             f"{table_text}\n{END}")
    try:
        with open(path) as f:
            doc = f.read()
    except OSError:
        doc = f"# Performance\n\n{BEGIN}\n{END}\n"
    if BEGIN in doc and END in doc:
        doc = doc[:doc.index(BEGIN)] + block + doc[doc.index(END) + len(END):]
    else:
        doc += "\n" + block + "\n"
    with open(path, "w") as f:
        f.write(doc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--watch-seconds", type=float, default=60.0)
    parser.add_argument("--watch-runs", type=int, default=5)
    parser.add_argument("--doc")
    args = parser.parse_args()

    table = Table()
    slab_rows(table, args.out_dir)
    repaint_rows(table, args.out_dir)
    remote_rows(table, args.out_dir)
    startup_rows(table, args.out_dir)
    wire_rows(table, args.out_dir)
    motion_rows(table, args.out_dir)
    motion_cpu_rows(table, args.out_dir)
    memory_rows(table, args.out_dir)
    flood_rows(table, args.out_dir)
    text_rows(table, args.out_dir)
    blend_rows(table, args.out_dir)
    png_rows(table, args.out_dir)
    sample_rows(table, args.out_dir)
    watch_rows(table, args.build_dir, args.watch_seconds, args.watch_runs)
    text = table.markdown()
    print("\n== summary: each figure beside its floor or peer, same run\n")
    print(text)
    if args.doc:
        write_doc(args.doc, text)

if __name__ == "__main__":
    main()
