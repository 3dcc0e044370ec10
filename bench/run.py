"""Measures clockwatch against the smallest Qt 6 clock window and against xclock, side by side in
one run under Xvfb, and prints the medians and their ratios to the baseline.

    /usr/bin/python3 bench/run.py BUILD_DIR [--runs N] [--smoke]

BUILD_DIR holds the release build of clockwatch and the bench programs (./build.sh bench makes
it). The programs take turns in every round, so that a machine that grows busier or quieter
during the run weighs on all three alike.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

SECOND_NS = 1_000_000_000
# Damage events closer together than this belong to one repaint (xclock clears, then draws).
REPAINT_GAP_NS = 50_000_000


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3, help="rounds of each figure (default 3)")
    parser.add_argument("--smoke", action="store_true",
                        help="one short round of everything, to see that the benchmark works")
    return parser.parse_args()


class Settings:
    def __init__(self, smoke, runs):
        self.runs = 1 if smoke else runs
        self.settle_s = 1 if smoke else 10     # from map to the memory reading and the rest window
        self.rest_s = 2 if smoke else 20       # wake-ups are counted over this
        self.lag_s = 3 if smoke else 60        # face lag is watched over this
        self.startups = 1 if smoke else 10     # start-ups of each program, per round
        self.ticks = (1_000, 10_000) if smoke else (1_000, 1_000_000)


class Xvfb:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.display = ":" + pipe.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait()


def context_switches(pid):
    """All threads' context switches so far: (voluntary, involuntary). A voluntary one is a thread
    going to sleep, so each is one wake-up; an involuntary one is a thread that was ready to run
    but preempted, mostly here by the X server it has just woken."""
    voluntary = involuntary = 0
    for status in pathlib.Path(f"/proc/{pid}/task").glob("*/status"):
        try:
            for line in status.read_text().splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    voluntary += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches:"):
                    involuntary += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return voluntary, involuntary


def resident_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class Bench:
    def __init__(self, build, settings, env):
        self.build = build
        self.settings = settings
        self.env = env
        self.programs = {
            "clockwatch": [str(build / "ui" / "clockwatch")],
            "baseline": [str(build / "bench" / "baseline")],
            "xclock": ["xclock", "-digital", "-update", "1"],
        }
        self.xprobe = str(build / "bench" / "xprobe")

    def probe(self, name, *options):
        return subprocess.Popen([self.xprobe, *options, "--", *self.programs[name]], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def startup_ms(self, name):
        """Milliseconds from exec to the window's MapNotify, and to the end of its first frame."""
        out, _ = self.probe(name).communicate(timeout=120)
        return tuple(int(out.split(key)[1].split()[0]) / 1000 for key in ("mapped_us", "painted_us"))

    def session(self, name):
        """One run of a program: its memory after settling, its wake-ups at rest and its repaints
        over the lag window, which opens when the rest window does."""
        s = self.settings
        probe = self.probe(name, "--lag", str(s.lag_s), "--after", str(s.settle_s))
        pid = int(probe.stdout.readline().split()[1])
        probe.stdout.readline()  # mapped
        mapped_at = time.monotonic()
        time.sleep(max(0, mapped_at + s.settle_s - time.monotonic()))
        rss = resident_kib(pid)
        before = context_switches(pid)
        time.sleep(s.rest_s)
        after = context_switches(pid)
        wakeups, preemptions = ((b - a) / s.rest_s for a, b in zip(before, after))
        out, _ = probe.communicate(timeout=s.lag_s + 120)
        lines = out.split("\n")
        begin, end = (int(v) for v in next(l for l in lines if l.startswith("window")).split()[1:])
        stamps = [int(l.split()[1]) for l in lines if l.startswith("damage")]
        return {"rss": rss, "wakeups": wakeups, "preemptions": preemptions,
                **face_lag(stamps, begin, end)}

    def running_cost(self):
        out = subprocess.run([str(self.build / "bench" / "tickdrive"),
                              *map(str, self.settings.ticks)], env=self.env, capture_output=True,
                             text=True, check=True, timeout=3600).stdout
        return {int(l.split()[1]): int(l.split()[2]) for l in out.splitlines()
                if l.startswith("rss_kib_after")}


def face_lag(stamps, begin, end):
    """Groups damage into repaints, and a repaint's time is when its last damage came."""
    repaints = []
    for stamp in sorted(stamps):
        if repaints and stamp - repaints[-1] < REPAINT_GAP_NS:
            repaints[-1] = stamp
        else:
            repaints.append(stamp)
    per_second = {second: 0 for second in range(begin // SECOND_NS, end // SECOND_NS)}
    for stamp in repaints:
        if stamp // SECOND_NS in per_second:
            per_second[stamp // SECOND_NS] += 1
    lags = [(stamp % SECOND_NS) / 1e6 for stamp in repaints]
    return {"lags": lags,
            "skipped": sum(1 for n in per_second.values() if n == 0),
            "doubled": sum(1 for n in per_second.values() if n >= 2)}


def main():
    args = parse_args()
    settings = Settings(args.smoke, args.runs)
    xvfb = Xvfb()
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QT_") and k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["DISPLAY"] = xvfb.display
    bench = Bench(args.build, settings, env)
    names = list(bench.programs)
    results = {name: {"startup": [], "rss": [], "wakeups": [], "preemptions": [], "lags": [],
                      "skipped": 0, "doubled": 0} for name in names}
    try:
        for round_ in range(settings.runs):
            order = names[round_ % len(names):] + names[:round_ % len(names)]
            for name in order:
                print(f"round {round_ + 1}/{settings.runs}: {name}", file=sys.stderr, flush=True)
                got = bench.session(name)
                r = results[name]
                r["rss"].append(got["rss"])
                r["wakeups"].append(got["wakeups"])
                r["preemptions"].append(got["preemptions"])
                r["lags"] += got["lags"]
                r["skipped"] += got["skipped"]
                r["doubled"] += got["doubled"]
            for _ in range(settings.startups):
                for name in order:
                    results[name]["startup"].append(bench.startup_ms(name))
        running = bench.running_cost()
    finally:
        xvfb.close()
    report(results, running, settings)
    if args.smoke:
        check_every_figure(results, running, settings)


def check_every_figure(results, running, settings):
    """A smoke run times nothing; it fails only when a figure could not be taken at all."""
    missing = [name for name, r in results.items()
               if not (r["lags"] and r["startup"] and r["rss"] and r["wakeups"])]
    if missing or set(running) != set(settings.ticks):
        print(f"FAIL: no figures for {missing or 'the running cost'}", file=sys.stderr)
        sys.exit(1)
    print("smoke run: every figure was taken")


def report(results, running, settings):
    def median(values):
        return statistics.median(values) if values else float("nan")

    rows = [
        ("face lag, median (ms)", lambda r: median(r["lags"]), "{:.2f}"),
        ("face lag, max (ms)", lambda r: max(r["lags"], default=float("nan")), "{:.2f}"),
        ("seconds with no repaint", lambda r: r["skipped"], "{:d}"),
        ("seconds with two repaints", lambda r: r["doubled"], "{:d}"),
        ("wake-ups at rest (per s)", lambda r: median(r["wakeups"]), "{:.2f}"),
        ("preemptions at rest (per s)", lambda r: median(r["preemptions"]), "{:.2f}"),
        ("start-up to mapped (ms)", lambda r: median([s[0] for s in r["startup"]]), "{:.1f}"),
        ("start-up to first frame (ms)", lambda r: median([s[1] for s in r["startup"]]), "{:.1f}"),
        ("resident set after settling (MiB)", lambda r: median(r["rss"]) / 1024, "{:.1f}"),
    ]
    names = list(results)
    print(f"runs: {settings.runs}, face lag over {settings.lag_s} s each, wake-ups over "
          f"{settings.rest_s} s each, {settings.runs * settings.startups} start-ups each")
    print()
    print("| figure | " + " | ".join(names) + " | clockwatch / baseline | xclock / baseline |")
    print("|---|" + "---:|" * (len(names) + 2))
    for title, value, fmt in rows:
        values = {name: value(results[name]) for name in names}
        cells = [fmt.format(values[name]) for name in names]
        ratios = []
        for other in ("clockwatch", "xclock"):
            base = values["baseline"]
            ratios.append(f"{values[other] / base:.2f}" if base else "-")
        print(f"| {title} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |")
    low, high = settings.ticks
    growth = (running[high] - running[low]) / 1024
    print()
    print(f"clockwatch's resident set after {low:,} ticks: {running[low] / 1024:.1f} MiB, after "
          f"{high:,}: {running[high] / 1024:.1f} MiB (growth {growth:+.2f} MiB)")


if __name__ == "__main__":
    main()
