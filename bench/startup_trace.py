"""Accounts for each millisecond of start-up: where clockwatch's and the Qt baseline's time goes
from exec to the end of the first frame, phase by phase, taken in turns under Xvfb.

    /usr/bin/python3 bench/startup_trace.py BUILD_DIR [--runs N] [--desktop-bus]
        [--program NAME=PATH ...]

Run it as root: it sets uprobes, the kernel's breakpoints on function entries and returns, through
tracefs. The programs carry nothing for it, so what ships is what is traced. The probes sit on
calls made once or a few times in a start-up, so the trace costs a few microseconds a start; the
report gives the start-up with and without the probes, taken in turns, to show that. The probes
are a group of the run's own, recorded in a tracefs instance of its own, so that other traces,
other copies of this one among them, go on beside it; where tracefs is not mounted, it is mounted
in a mount namespace of the run's own. Whatever the run set up goes when it ends, however it ends.

BUILD_DIR holds a release build (./build.sh bench makes one). --program adds another build of a
program to the comparison (an earlier commit's clockwatch, say). With --desktop-bus the programs
run in a D-Bus session with the accessibility bus up and no screen reader, as in bench/run.py.
"""

import argparse
import collections
import contextlib
import ctypes
import os
import pathlib
import re
import secrets
import signal
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402  (the benchmark's X server, D-Bus session and rotation)

PROGRAM = None  # a probe in the program itself
# The libraries by name; where each one is, the dynamic loader says (see libraries()).
WIDGETS = "libQt6Widgets.so.6"
GUI = "libQt6Gui.so.6"
XCB = "libQt6XcbQpa.so.6"  # loaded by Qt's X11 plugin, from the directory of Qt's other libraries
DBUS = "libQt6DBus.so.6"
FONTCONFIG = "libfontconfig.so.1"
FREETYPE = "libfreetype.so.6"
CLONE_NEWNS = 0x00020000  # unshare's flag, the same on every architecture

# The probes: a name, the file, the function (demangled, up to its parameter list), and whether
# its calls are timed (entry and return) or only its first entry is taken.
SPAN, MARK = "span", "mark"
SKIPPED = 77  # what CTest is told a skipped test returns
PROBES = [
    ("main", PROGRAM, "main", MARK),
    ("application", WIDGETS, "QApplication::QApplication(int&, char**, int)", SPAN),
    ("integration", GUI, "QGuiApplicationPrivate::createPlatformIntegration()", SPAN),
    ("xcb_connection", XCB, "QXcbConnection::QXcbConnection(", SPAN),
    ("xcb_initialize", XCB, "QXcbIntegration::initialize()", SPAN),
    ("session_bus", DBUS, "QDBusConnection::sessionBus()", SPAN),
    ("bus_connect", DBUS, "QDBusConnection::connectToBus(QString const&, QString const&)", SPAN),
    ("theme", GUI, "QGenericUnixTheme::createUnixTheme(", SPAN),
    ("font_database", GUI, "QFontconfigDatabase::populateFontDatabase()", SPAN),
    ("style", WIDGETS, "QStyleFactory::create(", SPAN),
    ("icon", PROGRAM, "clockwatch::ProgramIcon()", SPAN),
    ("form1", PROGRAM, "clockwatch::Form1::Form1(", SPAN),
    ("font_fit", PROGRAM, "clockwatch::FitClockFont(", SPAN),
    ("font_load", GUI, "QFontDatabasePrivate::load(", SPAN),
    ("font_engine", GUI, "QFontconfigDatabase::fontEngine(QFontDef const&", SPAN),
    ("font_fallbacks", GUI, "QFontconfigDatabase::fallbacksForFamily(", SPAN),
    ("font_match", FONTCONFIG, "FcFontMatch", SPAN),
    ("font_sort", FONTCONFIG, "FcFontSort", SPAN),
    ("face_open", FREETYPE, "FT_New_Face", SPAN),
    ("shape", GUI, "QTextEngine::shapeText(", SPAN),
    ("create", WIDGETS, "QWidgetPrivate::create()", SPAN),
    ("map_request", XCB, "QXcbWindow::show()", MARK),
    ("expose", XCB, "QXcbWindow::handleExposeEvent(", MARK),
    ("paint", WIDGETS, "QWidgetRepaintManager::paintAndFlush()", SPAN),
]

# The account: phases one after another, from the exec to the first frame, which add up to the
# whole. A phase runs from one event to the next: "exec", "mapped" and "painted" are the kernel's
# and the X server's, the others the probes' first entries ("name") and the first returns from
# them ("name<"). Under each phase come the timed calls that began in it; these can overlap (a font
# load takes in its font engine, which opens the face).
PHASES = [
    ("fork and exec", "start", "exec"),
    ("the dynamic loader: libraries, relocations, constructors", "exec", "main"),
    ("main, before the application object", "main", "application"),
    ("the application object", "application", "application<"),
    ("the window, built", "application<", "create"),
    ("the window, created on the X server", "create", "create<"),
    ("on to the map request", "create<", "map_request"),
    ("the X server maps the window", "map_request", "mapped"),
    ("the first frame", "mapped", "painted"),
]

# A thread, its process ("-------" where the kernel has not learnt it), the time and the event.
LINE = re.compile(r"^\s*.+?-(\d+)\s+\(\s*(\d+|-+)\)\s+\[\d+\]\s+\S+\s+([\d.]+): (\w+): (.*)$")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=20,
                        help="traced and untraced start-ups of each program (default 20)")
    parser.add_argument("--desktop-bus", action="store_true",
                        help="run in a D-Bus session with the accessibility bus up, as on a desktop")
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH",
                        help="another program to account for")
    parser.add_argument("--smoke", action="store_true",
                        help="one start-up of each, to see that the trace works; skipped (77) "
                             "where it is not root")
    return parser.parse_args()


class Elf:
    """Symbol addresses of an ELF file, turned into the file offsets that uprobes take."""

    def __init__(self, path):
        self.path = path
        header = subprocess.run(["readelf", "-lW", str(path)], capture_output=True, text=True,
                                check=True).stdout
        self.loads = [(int(f[2], 16), int(f[1], 16), int(f[5], 16))
                      for f in (l.split() for l in header.splitlines()) if f and f[0] == "LOAD"]
        table = subprocess.run(["readelf", "-sW", "--dyn-syms", str(path)], capture_output=True,
                               text=True, check=True).stdout
        rows = [f for f in (l.split() for l in table.splitlines())
                if len(f) >= 8 and f[3] == "FUNC" and f[6] != "UND"]
        names = subprocess.run(["c++filt"], input="\n".join(f[7].split("@")[0] for f in rows),
                               capture_output=True, text=True, check=True).stdout.splitlines()
        self.functions = {}
        for row, name in zip(rows, names):
            self.functions.setdefault(name, int(row[1], 16))

    def offset(self, function):
        """The file offset of the first function whose demangled name is or begins with this."""
        # Not what is defined inside the function (its lambdas are named after it).
        matches = [address for name, address in self.functions.items()
                   if "[clone" not in name and
                   (name == function or (function[-1] in "(&" and name.startswith(function) and
                                         ")::" not in name[len(function):]))]
        if not matches:
            return None
        address = min(matches)
        for vaddr, offset, size in self.loads:
            if vaddr <= address < vaddr + size:
                return address - vaddr + offset
        return None


class Skip(Exception):
    """The machine cannot take the trace; the reason says why."""


def skip(reason, smoke):
    """Ends a run that cannot trace here: a smoke run is skipped (77) with the reason, except on a
    CI machine (CI=true), which is meant to trace and where a skip would hide a lost test."""
    print(f"startup_trace: {reason}", file=sys.stderr)
    if not smoke:
        sys.exit(1)
    if bench.harness.on_ci():
        sys.exit("FAIL: a CI machine is meant to take the trace")
    sys.exit(SKIPPED)


def libraries(programs):
    """Each library the programs load, by name, where the dynamic loader finds it here."""
    found = {}
    for path in programs:
        out = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            name, arrow, rest = line.strip().partition(" => ")
            if arrow and rest.startswith("/"):
                found.setdefault(name, pathlib.Path(rest.split()[0]).resolve())
    if GUI in found:
        found.setdefault(XCB, found[GUI].parent / XCB)
    return {name: path for name, path in found.items() if path.exists()}


def tracefs_mount():
    """Where tracefs is mounted with uprobes in this mount namespace, or None."""
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            if len(fields) > 2 and fields[2] == "tracefs":
                path = pathlib.Path(fields[1].replace("\\040", " "))
                if (path / "uprobe_events").exists():
                    return path
    return None


def unmount(where):
    """Unmounts a tracefs mount of the run's own. Just after an instance in it is removed, the
    kernel may still hold the mount for a moment, so it is tried again, within the usual bound."""
    tried = []

    def unmounted():
        tried.append(subprocess.run(["umount", str(where)], capture_output=True, text=True))
        return tried[-1].returncode == 0

    try:
        bench.harness.wait_for(f"tracefs at {where} to unmount", unmounted)
    except AssertionError as error:
        raise AssertionError(f"{error}: {tried[-1].stderr.strip()}") from None


def mount_tracefs_privately():
    """Mounts tracefs at a directory of the run's own in a mount namespace of the run's own, so
    that nothing of it shows outside; the directory, to remove when the run ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        raise Skip(f"tracefs is not mounted, and no mount namespace can be made to mount it in: "
                   f"{os.strerror(ctypes.get_errno())}")
    private = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True)
    if private.returncode != 0:
        raise Skip("tracefs is not mounted, and mounts cannot be kept to a namespace of the "
                   f"trace's own (is / a mount point?): {private.stderr.strip()}")
    where = pathlib.Path(tempfile.mkdtemp(prefix="cwstartup-tracefs-"))
    mounted = subprocess.run(["mount", "-t", "tracefs", "nodev", str(where)], capture_output=True,
                             text=True)
    if mounted.returncode != 0:
        where.rmdir()
        raise Skip(f"tracefs cannot be mounted: {mounted.stderr.strip()}")
    if not (where / "uprobe_events").exists():
        unmount(where)
        where.rmdir()
        raise Skip("the kernel has no uprobe events (CONFIG_UPROBE_EVENTS)")
    return where


class Trace:
    """The probes in a group of the run's own, in a tracefs instance of the run's own, on
    CLOCK_MONOTONIC. Use it in a with block: it removes what it made, and only that."""

    def __init__(self, programs):
        self.programs = programs
        self.name = f"cwstartup_{os.getpid()}_{secrets.token_hex(3)}"
        self.events = {}  # tracefs event name -> (probe name, "" for an entry or "<" for a return)
        self.missing = set()
        self.private_mount = None
        self.lost = 0  # events the trace's buffer overwrote before they were read

    def __enter__(self):
        definitions = self.definitions()
        self.tracefs = tracefs_mount()
        if self.tracefs is None:
            self.private_mount = mount_tracefs_privately()
            self.tracefs = self.private_mount
            print(f"startup_trace: tracefs was not mounted; it is, at {self.tracefs}, in a mount "
                  "namespace of the trace's own", file=sys.stderr)
        self.instance = self.tracefs / "instances" / self.name
        self.group_enable = self.instance / "events" / self.name / "enable"
        # From here on there is something to remove, and a run that is killed removes it too.
        self.done = bench.harness.when_this_process_ends(self.remove)
        try:
            self.instance.mkdir()
            (self.instance / "trace_clock").write_text("mono")
            (self.instance / "options" / "record-tgid").write_text("1")
            # Only this run and the processes it starts from here on: the probes sit in libraries
            # that every Qt program on the machine calls, and others' calls would fill the buffer.
            (self.instance / "set_event_pid").write_text(str(os.getpid()))
            (self.instance / "options" / "event-fork").write_text("1")
            for definition in definitions:
                add_uprobe(self.tracefs, definition)
            for event in ("sched_process_exec", "sched_process_fork"):
                (self.instance / "events" / "sched" / event / "enable").write_text("1")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        self.remove()
        self.done()

    def definitions(self):
        definitions = []
        elves = {}
        libs = libraries(self.programs.values())
        for program, path in self.programs.items():
            for name, library, function, kind in PROBES:
                target = pathlib.Path(path) if library is None else libs.get(library)
                key = f"{name}_{program}" if library is None else name
                if library is not None and key in self.events:
                    continue
                offset = None if target is None else elves.setdefault(target, Elf(target)).offset(
                    function)
                if offset is None:
                    self.missing.add((program, name))
                    continue
                definitions.append(f"p:{self.name}/{key} {target}:{offset:#x}")
                self.events[key] = (name, "")
                if kind == SPAN:
                    definitions.append(f"r:{self.name}/{key}_ret {target}:{offset:#x}")
                    self.events[f"{key}_ret"] = (name, "<")
        return definitions

    def enable(self, on):
        self.group_enable.write_text("1" if on else "0")

    def take(self, pid):
        """Every event of the process since the last take: (thread, seconds, name, "" or "<")."""
        text = (self.instance / "trace").read_text()
        # Read before the buffer is cleared, which sets the count back to nothing.
        self.lost += sum(int(re.search(r"^overrun: (\d+)", stats.read_text(), re.M)[1])
                         for stats in (self.instance / "per_cpu").glob("cpu*/stats"))
        (self.instance / "trace").write_text("")
        events = []
        for line in text.splitlines():
            match = LINE.match(line)
            if not match:
                continue
            # The kernel learns a thread's process when the thread is next switched out, which a
            # thread that has just begun may not have been yet: a main thread is its process.
            thread = int(match[1])
            if (int(match[2]) if match[2].isdigit() else thread) != pid:
                continue
            stamp, event = float(match[3]), match[4]
            if event == "sched_process_exec":
                events.append((thread, stamp, "exec", ""))
            elif event == "sched_process_fork":
                # A thread the process started, taken as a moment of its own.
                child = re.search(r"child_pid=(\d+)", match[5])
                if child:
                    events.append((thread, stamp, f"thread {child[1]}", ""))
            elif event in self.events:
                events.append((thread, stamp, *self.events[event]))
        return events

    def remove(self):
        """The run's probes, disabled first (an enabled probe cannot go), then its instance and
        the mount of its own; each step also where an earlier one was never reached."""
        with contextlib.suppress(FileNotFoundError):
            self.group_enable.write_text("0")
        # By name: a listing of uprobe_events, read while other traces change it, can miss lines.
        for event in self.events:
            with contextlib.suppress(FileNotFoundError):
                add_uprobe(self.tracefs, f"-:{self.name}/{event}")
        with contextlib.suppress(FileNotFoundError):
            self.instance.rmdir()
        if self.private_mount is not None:
            unmount(self.private_mount)
            self.private_mount.rmdir()
            self.private_mount = None


def add_uprobe(tracefs, definition):
    """Adds (or with "-:", removes) one probe; tracefs takes no seek, so no buffered file."""
    events = os.open(tracefs / "uprobe_events", os.O_WRONLY | os.O_APPEND)
    try:
        os.write(events, (definition + "\n").encode())
    except OSError as error:
        raise OSError(error.errno, f"{definition}: {error.strerror}") from None
    finally:
        os.close(events)


def account(events, start_ns, mapped_us, painted_us):
    """One start-up's events: the moments (ms from the start) and the timed calls (name, ms from
    the start, ms, thread), timing only the outermost calls of a function on each thread."""
    start = start_ns / 1e9
    moments = {"start": 0.0, "mapped": mapped_us / 1000, "painted": painted_us / 1000}
    calls = []
    depth = collections.Counter()
    entered = {}
    for thread, stamp, name, end in sorted(events, key=lambda e: e[1]):
        at = (stamp - start) * 1000
        if not end:
            moments.setdefault(name, at)
            depth[thread, name] += 1
            if depth[thread, name] == 1:
                entered[thread, name] = at
        elif depth[thread, name] > 0:
            depth[thread, name] -= 1
            if depth[thread, name] == 0:
                moments.setdefault(name + "<", at)
                calls.append((name, entered[thread, name], at - entered[thread, name], thread))
    return moments, calls


class Stranger:
    """A process that this run did not start once its trace began, as every other program on the
    machine: forked before the trace, it waits, and when told, runs fc-match, which calls one of
    the probed functions (FcFontMatch)."""

    def __init__(self):
        read_end, self.write_end = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self.write_end)
            told = os.read(read_end, 1)
            if told:
                null = os.open(os.devnull, os.O_RDWR)
                for stream in (0, 1, 2):
                    os.dup2(null, stream)
                with contextlib.suppress(OSError):
                    os.execvp("fc-match", ["fc-match", "sans"])
            os._exit(0)
        os.close(read_end)

    def run(self):
        """Has it run fc-match, and waits for that to end."""
        os.write(self.write_end, b"x")
        os.close(self.write_end)
        os.waitpid(self.pid, 0)

    def close(self):
        with contextlib.suppress(OSError):
            os.close(self.write_end)
        with contextlib.suppress(ChildProcessError):
            os.waitpid(self.pid, 0)


def start_once(env, command, xprobe):
    probe = bench.harness.run([xprobe, "--", *command], env=env, timeout=120)
    if probe.returncode != 0:
        sys.exit(f"startup_trace: xprobe on {command[0]} ended with status {probe.returncode}: "
                 f"{probe.stderr.strip() or 'no message'}")
    out = probe.stdout
    fields = dict(line.split(maxsplit=1) for line in out.splitlines() if line.strip())
    return int(fields["pid"]), int(fields["started_ns"]), int(fields["mapped_us"]), \
        int(fields["painted_us"])


def main():
    args = parse_args()
    if os.geteuid() != 0:
        skip("uprobes need root", args.smoke)
    # A run that is stopped ends as one that fails, removing what it set up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("startup_trace: stopped"))
    if args.smoke:
        args.runs = 1
    programs = {"clockwatch": str(args.build / "ui" / "clockwatch"),
                "baseline": str(args.build / "bench" / "baseline")}
    for extra in args.program:
        name, _, path = extra.partition("=")
        programs[name] = str(pathlib.Path(path).resolve())
    xprobe = str(args.build / "bench" / "xprobe")
    conditions = bench.Conditions()
    traced = {name: [] for name in programs}
    untraced = {name: [] for name in programs}
    with contextlib.ExitStack() as stack:
        if args.smoke:
            stranger = Stranger()
            stack.callback(stranger.close)
        try:
            trace = stack.enter_context(Trace(programs))
        except Skip as reason:
            skip(reason, args.smoke)
        xvfb = bench.Xvfb()
        stack.callback(xvfb.close)
        env = bench.program_environment(xvfb.display)
        if args.desktop_bus:
            bus = bench.DesktopBus(env)
            stack.callback(bus.close)
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        for run in range(args.runs):
            for name in bench.rotated(list(programs), run):
                for on in bench.rotated([True, False], run):
                    trace.enable(on)
                    pid, start_ns, mapped_us, painted_us = start_once(env, [programs[name]],
                                                                      xprobe)
                    events = trace.take(pid)
                    if on:
                        traced[name].append(account(events, start_ns, mapped_us, painted_us))
                    else:
                        untraced[name].append(painted_us / 1000)
        if args.smoke:
            trace.enable(True)
            stranger.run()
            strangers_events = trace.take(stranger.pid)
    conditions.finish()
    report(programs, traced, untraced, trace.missing, args, conditions)
    if args.smoke:
        if strangers_events:
            sys.exit(f"FAIL: the trace recorded {len(strangers_events)} events of a process it did "
                     "not start")
        check_the_whole_is_accounted_for(traced, trace.lost)


def check_the_whole_is_accounted_for(traced, lost):
    """A smoke run times nothing; it fails where the kernel's, the program's or the X server's own
    moments are missing from a trace, as when the probes no longer fire, and where clockwatch's
    font fit no longer runs on a thread of its own started while the window is built. When that
    thread first runs is the scheduler's, which a loaded machine delays: the thread's start is
    the program's."""
    for name, runs in traced.items():
        moments = runs[0][0]
        missing = [m for m in ("exec", "main", "mapped", "painted") if m not in moments]
        if missing:
            sys.exit(f"FAIL: {name}: no {', '.join(missing)} in the trace" +
                     (f" (its buffer overwrote {lost} events before they were read)" if lost else ""))
    moments, calls = traced["clockwatch"][0]
    thread_of = {name: thread for name, _, _, thread in calls}
    if "font_fit" not in thread_of or "application" not in thread_of:
        sys.exit("FAIL: clockwatch: no font fit or application object in the trace")
    if thread_of["font_fit"] == thread_of["application"]:
        sys.exit("FAIL: clockwatch: the font fit ran on the main thread")
    started = moments.get(f"thread {thread_of['font_fit']}")
    if started is None or "form1<" not in moments:
        sys.exit("FAIL: clockwatch: no start of the font fit's thread, or no window, in the trace")
    if started >= moments["form1<"]:
        sys.exit("FAIL: clockwatch: the font fit's thread was started after the window was built")
    print("smoke run: every start-up was traced from exec to its first frame, no other process "
          "was, and clockwatch's font fit ran on a thread of its own, started while the window "
          "was built")


def report(programs, traced, untraced, missing, args, conditions):
    names = list(programs)

    def median(values):
        return statistics.median(values) if values else None

    def cell(value):
        return "-" if value is None else f"{value:.2f}"

    def phase(runs, begin, end):
        return median([m[end] - m[begin] for m, _ in runs if begin in m and end in m])

    def calls_in(runs, probe, begin, end):
        """The median time and count of a probe's calls that began in the phase."""
        totals = []
        for moments, calls in runs:
            if begin in moments and end in moments:
                inside = [ms for name, at, ms, _ in calls
                          if name == probe and moments[begin] <= at < moments[end]]
                totals.append((sum(inside), len(inside)))
        if not any(count for _, count in totals):
            return None
        return median([t for t, _ in totals]), median([n for _, n in totals])

    print(f"runs: {args.runs} traced and {args.runs} untraced start-ups of each program, in "
          "turns; the median of each")
    print(conditions.describe())
    print("D-Bus session: " + ("the benchmark's own, with the accessibility bus up and no screen "
                               "reader" if args.desktop_bus else "none"))
    print()
    print("| phase (ms) | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    for title, begin, end in PHASES:
        print(f"| {title} | " + " | ".join(cell(phase(traced[n], begin, end)) for n in names) + " |")
        for probe, _, function, kind in PROBES:
            if kind != SPAN:
                continue
            got = [calls_in(traced[n], probe, begin, end) for n in names]
            if any(got):
                cells = ["-" if g is None else f"{g[0]:.2f} ({g[1]:g}×)" for g in got]
                print(f"| &nbsp;&nbsp;of which `{function}` | " + " | ".join(cells) + " |")
    print("| **to the first frame, traced** | " +
          " | ".join(cell(phase(traced[n], "start", "painted")) for n in names) + " |")
    print("| **to the first frame, untraced** | " +
          " | ".join(cell(median(untraced[n])) for n in names) + " |")
    if missing:
        print()
        print("not found, so not traced: " +
              ", ".join(f"{probe} in {program}" for program, probe in sorted(missing)))


if __name__ == "__main__":
    main()
