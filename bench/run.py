"""Measures clockwatch against the smallest Qt 6 clock window and against xclock, side by side in
one run under Xvfb, and prints the medians and their ratios, with the conditions they were taken in.

    /usr/bin/python3 bench/run.py BUILD_DIR [--runs N] [--smoke] [--desktop-bus]

BUILD_DIR holds the release build of clockwatch and the bench programs (./build.sh bench makes
it). The programs take turns in every round, so that a machine that grows busier or quieter
during the run weighs on all three alike. Face lag is watched in short windows that alternate
between the programs, once with the machine at rest and once with every core kept busy by a load
that the benchmark starts and stops itself.

With --desktop-bus every program runs in a D-Bus session of the benchmark's own whose
accessibility bus is up and no screen reader runs, as on a GNOME desktop: clockwatch then joins
the accessibility bus, and what that costs shows in its figures.
"""

import argparse
import collections
import os
import pathlib
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402  (the X server, the D-Bus session and the environment the tests use)

SECOND_NS = 1_000_000_000
# Damage events closer together than this belong to one repaint (xclock clears, then draws).
REPAINT_GAP_NS = 50_000_000
CONDITIONS = ("at rest", "under load")
SCREEN = "640x480"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3, help="rounds of each figure (default 3)")
    parser.add_argument("--smoke", action="store_true",
                        help="one short round of everything, to see that the benchmark works")
    parser.add_argument("--desktop-bus", action="store_true",
                        help="run in a D-Bus session with the accessibility bus up, as on a desktop")
    return parser.parse_args()


class Settings:
    def __init__(self, smoke, runs):
        self.runs = 1 if smoke else runs
        self.settle_s = 1 if smoke else 10     # from map to the memory reading and the rest window
        self.rest_s = 2 if smoke else 20       # wake-ups are counted over this
        self.lag_settle_s = 1 if smoke else 2  # from map to a lag window
        self.lag_s = 3 if smoke else 12        # one lag window
        self.lag_windows = 1 if smoke else 2   # lag windows of each program, per round and condition
        self.startups = 1 if smoke else 20     # start-ups of each program, per round
        self.ticks = (1_000, 10_000) if smoke else (1_000, 1_000_000)


class Load:
    """One busy loop for each core, at the lowest priority, as other work on the machine would be:
    it keeps the cores out of their idle states without taking their time from the programs
    measured. Each loop ends by itself after `seconds`, and at the latest when the benchmark does."""

    SPIN = "import sys, time\nend = time.monotonic() + float(sys.argv[1])\nwhile time.monotonic() < end: pass\n"

    def __init__(self, seconds):
        self.workers = [
            subprocess.Popen([sys.executable, "-c", self.SPIN, str(seconds)],
                             preexec_fn=lambda: os.nice(19))
            for _ in range(len(os.sched_getaffinity(0)))]

    def close(self):
        for worker in self.workers:
            worker.terminate()
        for worker in self.workers:
            worker.wait()


def cpu_seconds_by_process():
    """Every process's CPU time so far, with its parent and name."""
    ticks = os.sysconf("SC_CLK_TCK")
    processes = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        processes[int(stat.parent.name)] = (int(fields[1]), name,
                                            (int(fields[11]) + int(fields[12])) / ticks)
    return processes


class Conditions:
    """What the machine was doing while the benchmark ran: its cores, its load average, and the
    CPU time taken by processes that are not the benchmark's."""

    def __init__(self):
        self.cores = len(os.sched_getaffinity(0))
        self.load_before = os.getloadavg()
        self.started = time.monotonic()
        self.cpu_before = cpu_seconds_by_process()

    def finish(self):
        self.load_after = os.getloadavg()
        elapsed = time.monotonic() - self.started
        after = cpu_seconds_by_process()
        me = os.getpid()

        def ours(pid):
            while pid > 1 and pid in after:
                if pid == me:
                    return True
                pid = after[pid][0]
            return False

        others = collections.Counter()
        for pid, (_, name, seconds) in after.items():
            if pid in self.cpu_before and not ours(pid):
                others[name] += seconds - self.cpu_before[pid][2]
        self.other_cores = sum(others.values()) / elapsed
        self.other_top = [(name, seconds / elapsed) for name, seconds in others.most_common(3)
                          if seconds / elapsed >= 0.005]

    def describe(self):
        top = ", ".join(f"{name} {share:.0%}" for name, share in self.other_top) or "none"
        fonts = x_core_fonts()
        return (f"cores: {self.cores}; load average (1, 5, 15 min) before "
                f"{', '.join(f'{v:.2f}' for v in self.load_before)}, after "
                f"{', '.join(f'{v:.2f}' for v in self.load_after)}; other work: "
                f"{self.other_cores:.0%} of a core on average (most: {top}); "
                f"locale {os.environ.get('LC_ALL') or os.environ.get('LANG') or 'POSIX'}, "
                f"{fonts} X core fonts installed")


def x_core_fonts():
    """How many X core fonts the server can list: xclock builds its font set from them."""
    count = 0
    for listing in pathlib.Path("/usr/share/fonts/X11").glob("*/fonts.dir"):
        first = listing.read_text(errors="replace").split("\n", 1)[0].strip()
        count += int(first) if first.isdigit() else 0
    return count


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

    def at_rest(self, name):
        """One run of a program left alone: its memory after settling and its wake-ups at rest."""
        s = self.settings
        # The probe keeps the program running for as long as it watches its repaints.
        probe = self.probe(name, "--lag", str(s.rest_s + 1), "--after", str(s.settle_s))
        pid = int(probe.stdout.readline().split()[1])
        for line in probe.stdout:
            if line.startswith("mapped_us"):
                break
        time.sleep(s.settle_s)
        rss = resident_kib(pid)
        before = context_switches(pid)
        time.sleep(s.rest_s)
        after = context_switches(pid)
        probe.communicate(timeout=s.rest_s + 120)
        wakeups, preemptions = ((b - a) / s.rest_s for a, b in zip(before, after))
        return {"rss": rss, "wakeups": wakeups, "preemptions": preemptions}

    def lag_window(self, name):
        """The program's repaints over one window of whole seconds."""
        s = self.settings
        out, _ = self.probe(name, "--lag", str(s.lag_s), "--after", str(s.lag_settle_s)).communicate(
            timeout=s.lag_settle_s + s.lag_s + 120)
        lines = out.split("\n")
        begin, end = (int(v) for v in next(l for l in lines if l.startswith("window")).split()[1:])
        stamps = [int(l.split()[1]) for l in lines if l.startswith("damage")]
        return face_lag(stamps, begin, end)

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


def program_environment(display):
    """The measured programs' environment: this one's, on the benchmark's own X display, without
    Qt's settings, a Wayland display or a session bus from outside."""
    return harness.program_environment(dropped=("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"),
                                       DISPLAY=display)


class Xvfb(harness.Xvfb):
    """The benchmark's X server."""

    def __init__(self):
        super().__init__(SCREEN)


DesktopBus = harness.SessionBus


def rotated(names, by):
    return names[by % len(names):] + names[:by % len(names)]


def main():
    args = parse_args()
    settings = Settings(args.smoke, args.runs)
    conditions = Conditions()
    xvfb = Xvfb()
    env = program_environment(xvfb.display)
    bus = DesktopBus(env) if args.desktop_bus else None
    if bus:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    bench = Bench(args.build, settings, env)
    names = list(bench.programs)
    results = {name: {"startup": [], "rss": [], "wakeups": [], "preemptions": [],
                      **{condition: {"lags": [], "skipped": 0, "doubled": 0}
                         for condition in CONDITIONS}}
               for name in names}
    try:
        for round_ in range(settings.runs):
            order = rotated(names, round_)
            for condition in CONDITIONS:
                window_s = settings.lag_settle_s + settings.lag_s + 5
                load = (Load(window_s * len(names) * settings.lag_windows)
                        if condition == "under load" else None)
                try:
                    for window in range(settings.lag_windows):
                        for name in rotated(order, window):
                            print(f"round {round_ + 1}/{settings.runs}: face lag {condition}, "
                                  f"{name}", file=sys.stderr, flush=True)
                            got = bench.lag_window(name)
                            r = results[name][condition]
                            r["lags"] += got["lags"]
                            r["skipped"] += got["skipped"]
                            r["doubled"] += got["doubled"]
                finally:
                    if load:
                        load.close()
            for name in order:
                print(f"round {round_ + 1}/{settings.runs}: at rest, {name}", file=sys.stderr,
                      flush=True)
                got = bench.at_rest(name)
                for key in ("rss", "wakeups", "preemptions"):
                    results[name][key].append(got[key])
            for _ in range(settings.startups):
                for name in order:
                    results[name]["startup"].append(bench.startup_ms(name))
        running = bench.running_cost()
    finally:
        if bus:
            bus.close()
        xvfb.close()
    conditions.finish()
    report(results, running, settings, conditions, args.desktop_bus)
    if args.smoke:
        check_every_figure(results, running, settings)


def check_every_figure(results, running, settings):
    """A smoke run times nothing; it fails only when a figure could not be taken at all."""
    missing = [name for name, r in results.items()
               if not (all(r[c]["lags"] for c in CONDITIONS) and r["startup"] and r["rss"] and
                       r["wakeups"])]
    if missing or set(running) != set(settings.ticks):
        print(f"FAIL: no figures for {missing or 'the running cost'}", file=sys.stderr)
        sys.exit(1)
    print("smoke run: every figure was taken")


def report(results, running, settings, conditions, desktop_bus):
    def median(values):
        return statistics.median(values) if values else float("nan")

    def percentile(values, p):
        return statistics.quantiles(values, n=100, method="inclusive")[p - 1] if len(values) > 1 \
            else float("nan")

    rows = []
    for condition in CONDITIONS:
        rows += [
            (f"face lag {condition}, median (ms)", lambda r, c=condition: median(r[c]["lags"]),
             "{:.2f}"),
            (f"face lag {condition}, 95th percentile (ms)",
             lambda r, c=condition: percentile(r[c]["lags"], 95), "{:.2f}"),
            (f"face lag {condition}, max (ms)",
             lambda r, c=condition: max(r[c]["lags"], default=float("nan")), "{:.2f}"),
            (f"seconds with no repaint {condition}", lambda r, c=condition: r[c]["skipped"], "{:d}"),
            (f"seconds with two repaints {condition}", lambda r, c=condition: r[c]["doubled"],
             "{:d}"),
        ]
    rows += [
        ("wake-ups at rest (per s)", lambda r: median(r["wakeups"]), "{:.2f}"),
        ("preemptions at rest (per s)", lambda r: median(r["preemptions"]), "{:.2f}"),
        ("start-up to mapped (ms)", lambda r: median([s[0] for s in r["startup"]]), "{:.1f}"),
        ("start-up to first frame (ms)", lambda r: median([s[1] for s in r["startup"]]), "{:.1f}"),
        ("resident set after settling (MiB)", lambda r: median(r["rss"]) / 1024, "{:.1f}"),
    ]
    names = list(results)
    print(f"runs: {settings.runs}; in each, {settings.lag_windows} face-lag windows of "
          f"{settings.lag_s} s per program and condition, taking turns; wake-ups over "
          f"{settings.rest_s} s; {settings.startups} start-ups each")
    print(conditions.describe())
    print("D-Bus session: " + ("the benchmark's own, with the accessibility bus up and no screen "
                               "reader" if desktop_bus else "none"))
    print()
    print("| figure | " + " | ".join(names) + " | clockwatch / baseline | clockwatch / xclock |")
    print("|---|" + "---:|" * (len(names) + 2))
    for title, value, fmt in rows:
        values = {name: value(results[name]) for name in names}
        cells = [fmt.format(values[name]) for name in names]
        ratios = []
        for other in ("baseline", "xclock"):
            base = values[other]
            ratios.append(f"{values['clockwatch'] / base:.2f}" if base else "-")
        print(f"| {title} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |")
    low, high = settings.ticks
    growth = (running[high] - running[low]) / 1024
    print()
    print(f"clockwatch's resident set after {low:,} ticks: {running[low] / 1024:.1f} MiB, after "
          f"{high:,}: {running[high] / 1024:.1f} MiB (growth {growth:+.2f} MiB)")


if __name__ == "__main__":
    main()
