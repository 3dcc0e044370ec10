"""What the end-to-end tests and the benchmark share: virtual X servers and the other servers a
run starts, the program's environment, waiting for a state, and a driver that uses the real
clockwatch as a person would, through the accessibility tree that screen readers read, real
pointer clicks, and the X properties the window manager reads.

The cases live in one file per area (window_e2e.py, wayland_e2e.py, ...), each run through
run_e2e.sh, which gives it a D-Bus session and a runtime folder of its own. The benchmark imports
this module too and has no accessibility bindings, so pyatspi is imported only where it is used.
"""

import ctypes
import os
import pathlib
import re
import resource
import struct
import subprocess
import sys
import time
import unittest

BINARY = None  # set from the command line, by main()
DESKTOP_ENTRY = pathlib.Path(__file__).parents[2] / "data" / "org.clockwatch.Clockwatch.desktop"
CLOCK_TEXT = re.compile(r"^(0[1-9]|1[0-2]):[0-5]\d:[0-5]\d [ap]m$")
# Generous, for a loaded two-core machine: each is a bound on waiting for a state, never a sleep.
TIMEOUT = 30.0
SYS_SCHED_GETATTR = 315  # x86-64
# What the program's environment never takes from outside: Qt's settings, another display, a zone.
OUTSIDE_SETTINGS = ("WAYLAND_DISPLAY", "TZ")


def wait_for(what, predicate, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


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


def time_slice_ns(thread):
    """The time slice the scheduler gives a thread (sched_getattr's runtime, from Linux 6.12 on)."""
    libc = ctypes.CDLL(None, use_errno=True)
    attr = ctypes.create_string_buffer(48)
    if libc.syscall(SYS_SCHED_GETATTR, thread, attr, len(attr), 0) != 0:
        raise OSError(ctypes.get_errno(), "sched_getattr")
    return struct.unpack_from("=IIQiIQ", attr.raw)[5]


def clock_text(moment):
    """The text the face shows at a local date and time."""
    return (f"{moment.hour % 12 or 12:02d}:{moment.minute:02d}:{moment.second:02d} "
            f"{'am' if moment.hour < 12 else 'pm'}")


def zone_file(name):
    return pathlib.Path("/usr/share/zoneinfo") / name


class Xvfb:
    """A virtual X server on a display number of its own choosing."""

    def __init__(self, size="640x400"):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.display = ":" + pipe.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait()


class SessionBus:
    """A D-Bus session of its own with the accessibility bus started and accessibility off: a
    desktop where no screen reader runs."""

    def __init__(self, env):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.address)
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env, check=True,
                       stdout=subprocess.DEVNULL)

    def close(self):
        self.process.terminate()
        self.process.wait()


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


class Clockwatch:
    """One running copy of the program and its accessible tree."""

    def __init__(self, display, arguments=(), stderr=None, **env):
        import pyatspi
        self.display = display
        environment = program_environment(DISPLAY=display, **env)
        if display is None:
            environment.pop("DISPLAY")
        self.process = subprocess.Popen([BINARY, *arguments], env=environment,
                                        stdout=subprocess.DEVNULL, stderr=stderr)
        self.app = wait_for("the program on the accessibility bus", self._find_app)
        self.frame = wait_for("its window", lambda: self._find(pyatspi.ROLE_FRAME))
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
        self.process.terminate()
        self.process.wait()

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
    return subprocess.run([BINARY], env=environment, capture_output=True, text=True,
                          timeout=TIMEOUT, preexec_fn=limit)


def main():
    """Runs the cases of the calling file: `FILE.py PATH/TO/clockwatch [TESTGROUP ...]`."""
    global BINARY
    BINARY = sys.argv.pop(1)
    unittest.main(module="__main__", verbosity=2)
