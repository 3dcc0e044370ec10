"""What the end-to-end tests and the benchmark share: virtual X servers and the other servers a
run starts, the program's environment, waiting for a state, and a driver that uses the real
clockwatch as a person would, through the accessibility tree that screen readers read, real
pointer clicks, and the X properties the window manager reads.

The cases live in one file per area (window_e2e.py, wayland_e2e.py, ...), each run through
run_e2e.sh, which gives it namespaces of its own where it can; main() gives it a runtime folder, a
home and a D-Bus session of its own. Every server and program a case starts ends with it, also
when the case fails or the run is killed. The benchmark imports this module too and has no
accessibility bindings, so pyatspi is imported only where it is used.
"""

import contextlib
import ctypes
import os
import pathlib
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None  # set from the command line, by main()
DESKTOP_ENTRY = pathlib.Path(__file__).parents[2] / "data" / "org.clockwatch.Clockwatch.desktop"
CLOCK_TEXT = re.compile(r"^(0[1-9]|1[0-2]):[0-5]\d:[0-5]\d [ap]m$")
# Generous, for a loaded two-core machine: each is a bound on waiting for a state, never a sleep.
TIMEOUT = 30.0
# sched_getattr's number on the machines whose numbers are known here.
SYS_SCHED_GETATTR = {"x86_64": 315, "i686": 352, "i386": 352, "aarch64": 275, "riscv64": 275,
                     "loongarch64": 275}
# What CTest is told a group returns when none of its cases could run here.
ALL_SKIPPED = 77
# What the program's environment never takes from outside: Qt's settings, another display, a zone.
OUTSIDE_SETTINGS = ("WAYLAND_DISPLAY", "TZ")


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def wait_for(what, predicate, timeout=TIMEOUT, ended=lambda: None):
    """Waits for `predicate` to hold, and gives what it gave. `ended` tells why waiting is no use
    (a program the state depends on has ended), or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        reason = ended()
        if reason:
            raise AssertionError(f"{reason}, while waiting for {what}")
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def on_ci():
    return os.environ.get("CI") == "true"


def unavailable(test, reason):
    """Skips a case for want of something that a CI machine has (root, namespaces, a package).
    Under CI=true the machine is meant to have it, and the case fails instead."""
    if on_ci():
        test.fail(f"CI must run this case, but here it cannot: {reason}")
    test.skipTest(reason)


def namespaces_missing():
    """Why run_e2e.sh could not give the cases namespaces of their own, or None."""
    return os.environ.get("CLOCKWATCH_E2E_NO_NAMESPACES") or None


def spawn(command, preexec=None, **options):
    """Starts a process that gets SIGTERM when this one ends, however it ends (the kernel sends
    it), so that no server a test starts outlives the test. `preexec` runs before the exec."""
    parent = os.getpid()

    def before_exec():
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != parent:  # this process ended before the prctl took hold
            os._exit(1)
        if preexec:
            preexec()
    return subprocess.Popen(command, preexec_fn=before_exec, **options)


def stop(process, kill=False, grace=10):
    """Ends a process started by spawn() and waits for it; one that does not end on SIGTERM
    within `grace` seconds is killed."""
    if process.poll() is None:
        process.kill() if kill else process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(command, timeout=TIMEOUT, preexec=None, **options):
    """subprocess.run for a process started by spawn(), its output captured as text."""
    process = spawn(command, preexec, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                    **options)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        raise subprocess.TimeoutExpired(command, timeout, output=out, stderr=err) from None
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def program_environment(dropped=OUTSIDE_SETTINGS, **extra):
    """This process's environment without Qt's settings and the variables `dropped`, and with
    `extra`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QT_") and k not in dropped}
    env.update(extra)
    return env


def asan_options(extra):
    """The sanitizers' options in force, with `extra` added; the plain build ignores them."""
    inherited = os.environ.get("ASAN_OPTIONS", "")
    return f"{inherited}:{extra}" if inherited else extra


def sched_getattr_number():
    """sched_getattr's system call number on this machine, or None where it is not known here."""
    return SYS_SCHED_GETATTR.get(os.uname().machine)


def time_slice_ns(thread):
    """The time slice the scheduler gives a thread (sched_getattr's runtime, from Linux 6.12 on)."""
    attr = ctypes.create_string_buffer(48)
    if _libc.syscall(sched_getattr_number(), thread, attr, len(attr), 0) != 0:
        raise OSError(ctypes.get_errno(), "sched_getattr")
    return struct.unpack_from("=IIQiIQ", attr.raw)[5]


def libfaketime():
    """Where the installed libfaketime is (its folder is named for the machine's architecture),
    or None."""
    try:
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                      text=True, check=True).stdout.strip()
        files = subprocess.run(["dpkg", "-L", f"libfaketime:{architecture}"],
                               capture_output=True, text=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return None
    return next((f for f in files if f.endswith("/faketime/libfaketime.so.1")), None)


def clock_text(moment):
    """The text the face shows at a local date and time."""
    return (f"{moment.hour % 12 or 12:02d}:{moment.minute:02d}:{moment.second:02d} "
            f"{'am' if moment.hour < 12 else 'pm'}")


def zone_file(name):
    return pathlib.Path("/usr/share/zoneinfo") / name


class Xvfb:
    """A virtual X server on a display number of its own choosing. It never resets: by default an
    X server resets when its last client leaves, and refuses the clients that connect meanwhile,
    as a program started just after another ended would."""

    def __init__(self, size="640x400"):
        read_end, write_end = os.pipe()
        self.process = spawn(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            status = self.process.wait()
            raise RuntimeError(f"Xvfb ended with status {status} before it chose a display")
        self.display = ":" + number

    def accepts_clients(self):
        return display_accepts_clients(self.display)

    def close(self):
        stop(self.process)


def display_accepts_clients(display, said=None, **env):
    """Whether an X client of the harness's own can connect to `display` now, and is answered.
    Where it cannot, what it met is appended to `said`."""
    try:
        done = subprocess.run(["xprop", "-root", "-display", display, "_NET_SUPPORTED"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env=program_environment(**env), timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        reason = f"xprop had no answer in {TIMEOUT:g} s"
    else:
        if done.returncode == 0:
            return True
        reason = f"xprop ended with status {done.returncode}: {done.stderr.strip()!r}"
    if said is not None:
        said.append(reason)
    return False


def window_tree(display, **env):
    """xwininfo's tree of every window on `display`. It asks for each window's children in turn,
    and gives up where a window is destroyed between the list that names it and the question (the
    window manager's frames and a starting program's short-lived windows come and go so): such a
    walk is taken again. Any other failure is raised with what xwininfo said."""
    vanished = []

    def walk():
        done = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                              env=program_environment(DISPLAY=display, **env))
        if done.returncode == 0:
            return done.stdout
        if not re.search(r"^X Error: \d+: Bad (Window|Drawable)", done.stderr, re.M):
            raise AssertionError(f"xwininfo -root -tree on {display} ended with status "
                                 f"{done.returncode}: {done.stderr.strip()!r}")
        vanished.append(done.stderr.strip())
        return None
    try:
        return wait_for(f"a whole walk of {display}'s window tree", walk)
    except AssertionError as error:
        if not str(error).startswith("timed out"):
            raise
        raise AssertionError(f"{error}; xwininfo said last: {vanished[-1]!r}") from None


def when_this_process_ends(remove):
    """Runs `remove` in a process of its own once this one has ended without calling the returned
    `done`, as when it is killed: a process that outlives this one and every process it starts."""
    read_end, write_end = os.pipe()
    first = os.fork()
    if first == 0:
        os.setsid()
        if os.fork() == 0:
            os.close(write_end)
            null = os.open(os.devnull, os.O_RDWR)
            os.dup2(null, 0)
            os.dup2(null, 1)
            try:
                if os.read(read_end, 1) == b"":
                    remove()
            finally:
                os._exit(0)
        os._exit(0)
    os.waitpid(first, 0)
    os.close(read_end)

    def done():
        os.write(write_end, b"x")
        os.close(write_end)

    return done


def folder_of_own(prefix):
    """A new folder under the temporary directory, and the function that removes it: if this
    process ends without calling that (as when it is killed), the folder is removed all the same,
    once no process that was started with the folder in its environment is left to write to it."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix=prefix))

    def remove():
        try:
            wait_for(f"the processes of {folder} to end", lambda: not started_within(folder))
        except AssertionError:
            for pid in started_within(folder):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
        shutil.rmtree(folder, ignore_errors=True)

    done = when_this_process_ends(remove)

    def remove_now():
        shutil.rmtree(folder, ignore_errors=True)
        done()
    return folder, remove_now


def started_within(folder):
    """The processes that have `folder` in their environment."""
    mark = os.fsencode(folder)
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if mark in (entry / "environ").read_bytes():
                found.append(int(entry.name))
        except OSError:
            continue
    return found


class SessionBus:
    """A D-Bus session of its own with the accessibility bus started and accessibility off: a
    desktop where no screen reader runs. What the bus starts (the accessibility bus, and dconf,
    where the accessibility bus keeps whether it is on) keeps its settings and sockets in a folder
    of the session's own: in the user's dconf database, a session would turn accessibility on and
    off for every other session of the user on the machine."""

    def __init__(self, env):
        self.folder, self._remove_folder = folder_of_own("clockwatch-bus-")
        for name in ("config", "cache", "data", "runtime"):
            (self.folder / name).mkdir(mode=0o700)
        own = {"HOME": str(self.folder), "XDG_CONFIG_HOME": str(self.folder / "config"),
               "XDG_CACHE_HOME": str(self.folder / "cache"),
               "XDG_DATA_HOME": str(self.folder / "data"),
               "XDG_RUNTIME_DIR": str(self.folder / "runtime")}
        self.process = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                             env=dict(os.environ, **own), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.address)
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        enabled = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status",
             "string:IsEnabled"], env=env, capture_output=True, text=True, check=True).stdout
        if enabled.split()[-1:] != ["false"]:
            self.close()
            raise RuntimeError("accessibility is on in a new session: its settings are not its own")

    def close(self):
        stop(self.process)
        self._remove_folder()


def enable_accessibility():
    """What a screen reader does when it starts: it tells applications to expose their tree."""
    subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
         "variant:boolean:true"], check=True, stdout=subprocess.DEVNULL)


def descendants(accessible):
    for child in accessible:
        if child is not None:
            yield child
            yield from descendants(child)


def where_threads_wait(name, pid):
    """Where each thread of the process `pid` waits: the kernel's wait channel, and the stacks
    where gdb is installed."""
    threads = []
    for task in sorted(pathlib.Path(f"/proc/{pid}/task").glob("*")):
        with contextlib.suppress(OSError):
            threads.append(f"{(task / 'comm').read_text().strip()} in "
                           f"{(task / 'wchan').read_text().strip() or 'no wait'}")
    report = f"{name}'s threads: " + "; ".join(threads)
    if shutil.which("gdb"):
        stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex",
                                 "thread apply all bt 12"], capture_output=True, text=True,
                                timeout=TIMEOUT)
        report += "\n" + "\n".join(line for line in stacks.stdout.splitlines()
                                    if line.startswith(("Thread", "#")))
    return report


class Process:
    """A process started by spawn() that can tell why it ended: its status and the last line it
    printed on stderr. With `echo`, what it printed there is passed on to this process's stderr
    when it is closed, unless `stderr` takes it elsewhere."""

    def __init__(self, name, command, stderr=None, echo=False, **options):
        self.name = name
        self.echo = echo
        # Appended to, so that reading it back never moves where the process writes.
        self._log = tempfile.TemporaryFile(mode="a+b") if stderr is None else None
        self._stderr = self._log or stderr
        self.process = spawn(command, stderr=self._stderr, stdin=subprocess.DEVNULL, **options)
        self.pid = self.process.pid

    def ended(self):
        """Why the process is no longer there to wait for, or None while it runs."""
        status = self.process.poll()
        if status is None:
            return None
        lines = self.error_output().strip().splitlines()
        return f"{self.name} ended with status {status}" + (
            f": {lines[-1]}" if lines else ", printing nothing on stderr")

    def error_output(self):
        if self._log:
            self._log.seek(0)
            return self._log.read().decode(errors="replace")
        name = getattr(self._stderr, "name", None)
        return pathlib.Path(name).read_text(errors="replace") if isinstance(name, str) else ""

    def where_it_waits(self):
        """Where each of the running process's threads waits, for a report of a process that
        should have ended."""
        return where_threads_wait(self.name, self.pid)

    def close(self, kill=False):
        stop(self.process, kill)
        if self._log:
            if self.echo:
                sys.stderr.write(self.error_output())
            self._log.close()
            self._log = None


class Clockwatch:
    """One running copy of the program and its accessible tree. A copy that ends before its window
    is up is reported at once, with its status and its last line. Where the display itself
    refused it (the harness's own X client is refused too), it is started once more, and the
    output says so."""

    def __init__(self, display, arguments=(), stderr=None, pass_fds=(), **env):
        import pyatspi
        self.display = display
        environment = program_environment(DISPLAY=display, **env)
        if display is None:
            environment.pop("DISPLAY")

        def start():
            self._program = Process("the program", [BINARY, *arguments], env=environment,
                                    stdout=subprocess.DEVNULL, stderr=stderr, echo=True,
                                    pass_fds=pass_fds)
            self.process = self._program.process
            try:
                return wait_for("the program on the accessibility bus", self._find_app,
                                ended=self._program.ended)
            except AssertionError as error:
                if self.process.poll() is not None:
                    raise
                # Still running: whether its X display answers anyone, and where it waits.
                report = self._program.where_it_waits()
                if display is not None:
                    answers = display_accepts_clients(display)
                    report = (f"its display {'answers' if answers else 'does not answer'} the "
                              f"harness's own X client; {report}")
                raise AssertionError(f"{error}; {report}") from None
        try:
            self.app = start()
        except AssertionError:
            if display is None or self.process.poll() is None or display_accepts_clients(display):
                raise
            print(f"{self._program.ended()}; the display refuses the harness's own X client too, "
                  "so the program is started once more when it accepts clients again",
                  file=sys.stderr)
            self._program.close()
            wait_for(f"display {display} to accept clients",
                     lambda: display_accepts_clients(display))
            self.app = start()
        self.frame = wait_for("its window", lambda: self._find(pyatspi.ROLE_FRAME),
                              ended=self._program.ended)
        self.label = self._find(pyatspi.ROLE_LABEL)
        self.button = self._find(pyatspi.ROLE_PUSH_BUTTON)
        self.menu = {item.name: item for item in descendants(self.frame)
                     if item.getRole() == pyatspi.ROLE_MENU_ITEM}

    def _find_app(self):
        import pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def _find(self, role):
        return next((a for a in descendants(self.app) if a.getRole() == role), None)

    def close(self):
        self._program.close()

    def ended(self):
        """Why the program is no longer there, or None while it runs."""
        return self._program.ended()

    def wait_for_end(self):
        """The program's status once it has ended. Where it has not, within the usual bound, says
        whether its window is still shown and where its threads wait."""
        try:
            return self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            import pyatspi
            frame = self._find(pyatspi.ROLE_FRAME)
            shown = "still" if frame is not None and self.showing(frame) else "no longer"
            raise AssertionError(f"the program has not ended: its window is {shown} shown. "
                                 + self._program.where_it_waits()) from None

    def size(self):
        import pyatspi
        _, _, width, height = self.frame.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        return width, height

    def showing(self, accessible):
        import pyatspi
        return accessible.getState().contains(pyatspi.STATE_SHOWING)

    def press(self, accessible):
        """Presses a control the way an assistive technology does."""
        action = accessible.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press"))

    def click(self, accessible):
        """Clicks a control with the real pointer, where the accessible tree says it is drawn."""
        import pyatspi
        x, y, width, height = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                        "click", "1"], env=program_environment(DISPLAY=self.display), check=True)

    def window_id(self):
        tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                              env=program_environment(DISPLAY=self.display), check=True).stdout
        for window in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
            pid = self.xprop(window, "_NET_WM_PID")
            if pid.strip().endswith(f"= {self.process.pid}") and "WM_NORMAL_HINTS" in self.xprop(window):
                return window
        raise AssertionError("no X window of the program")

    def size_hints(self):
        """The least and the most size the program asks of the window manager."""
        hints = self.xprop(self.window_id(), "WM_NORMAL_HINTS")
        minimum = re.search(r"minimum size: (\d+) by (\d+)", hints).groups()
        maximum = re.search(r"maximum size: (\d+) by (\d+)", hints).groups()
        return tuple(map(int, minimum)), tuple(map(int, maximum))

    def fonts(self):
        """The font files the program has loaded."""
        maps = pathlib.Path(f"/proc/{self.process.pid}/maps").read_text()
        return set(re.findall(r"\s(/\S+\.(?:ttf|ttc|otf|pfb))$", maps, re.M))

    def xprop(self, window, *names):
        return subprocess.run(["xprop", "-id", window, *names], capture_output=True, text=True,
                              env=program_environment(DISPLAY=self.display)).stdout


class XvfbTestCase(unittest.TestCase):
    """Cases that share one virtual X server."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.close()


class Screen:
    """The pixels of an X display, read with ImageMagick."""

    def __init__(self, display):
        env = program_environment(DISPLAY=display)
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env,
                             capture_output=True, check=True).stdout
        size = subprocess.run(["xwininfo", "-root"], env=env, capture_output=True, text=True,
                              check=True).stdout
        self.width = int(re.search(r"Width: (\d+)", size).group(1))
        self.height = len(raw) // (3 * self.width)
        self.raw = raw

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.raw[i:i + 3])

    def first_run_of(self, colour, least, skip=None):
        """(x, y) where the first row that holds at least `least` pixels of `colour` in a row
        begins them, or None; a run that begins inside the rectangle `skip` (x, y, width,
        height) does not count."""
        for y in range(self.height):
            run = 0
            for x in range(self.width):
                run = run + 1 if self.pixel(x, y) == colour else 0
                if run == least:
                    begin = x - least + 1
                    if skip is None or not (skip[0] - 10 <= begin < skip[0] + skip[2] and
                                            skip[1] <= y < skip[1] + skip[3]):
                        return begin, y
        return None


def run_limited(address_space, **env):
    """Runs the program with at most `address_space` bytes of virtual memory (`ulimit -v`)."""
    environment = program_environment(**env)
    if "DISPLAY" not in env:
        environment.pop("DISPLAY", None)
    limit = None if address_space is None else (
        lambda: resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space)))
    return run([BINARY], env=environment, preexec=limit)


@contextlib.contextmanager
def own_session():
    """A runtime folder, a home and a D-Bus session of this run's own, for everything it starts:
    so that the accessibility bus, its settings and the sockets of one run never meet another's
    when suites run side by side."""
    folder, remove = folder_of_own("clockwatch-e2e-")
    saved = dict(os.environ)
    try:
        for name in ("runtime", "home"):
            (folder / name).mkdir(mode=0o700)
        home = folder / "home"
        os.environ.update(XDG_RUNTIME_DIR=str(folder / "runtime"), HOME=str(home),
                          XDG_CONFIG_HOME=str(home / ".config"),
                          XDG_CACHE_HOME=str(home / ".cache"),
                          XDG_DATA_HOME=str(home / ".local" / "share"))
        bus = SessionBus(os.environ)
        try:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            yield
        finally:
            bus.close()
    finally:
        os.environ.clear()
        os.environ.update(saved)
        remove()


def main():
    """Runs the cases of the calling file: `FILE.py PATH/TO/clockwatch [TESTGROUP ...]`. Each case
    that was skipped is listed with its reason; where none could run here, the run says so with
    the status CTest takes for a skip."""
    global BINARY
    BINARY = sys.argv.pop(1)
    # Ended from outside (as by CTest at its time-out), the run stops at once and ends what it
    # started; unittest would take SystemExit for one more failed case and go on.
    def interrupted(*_):
        raise KeyboardInterrupt("ended by SIGTERM")
    signal.signal(signal.SIGTERM, interrupted)
    with own_session():
        result = unittest.main(module="__main__", verbosity=2, exit=False).result
    ran = result.testsRun - len(result.skipped)
    for case, reason in result.skipped:
        print(f"skipped here: {case.id().partition('.')[2]}: {reason}", file=sys.stderr)
    print(f"{ran} of {result.testsRun} cases ran", file=sys.stderr)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(ALL_SKIPPED if result.testsRun and not ran else 0)
