"""Starts the real clockwatch under Xvfb and uses it as a person would: through the accessibility
tree that screen readers read, real pointer clicks, and the X properties the window manager reads.

Run through run_e2e.sh, which gives it a D-Bus session and a runtime folder of its own.
"""

import configparser
import ctypes
import datetime
import os
import pathlib
import re
import resource
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zoneinfo

import pyatspi
import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst
from Xlib import X, display as xdisplay, protocol

BINARY = None  # set from the command line
DESKTOP_ENTRY = pathlib.Path(__file__).parents[2] / "data" / "org.clockwatch.Clockwatch.desktop"
CLOCK_TEXT = re.compile(r"^(0[1-9]|1[0-2]):[0-5]\d:[0-5]\d [ap]m$")
# Generous, for a loaded two-core machine: each is a bound on waiting for a state, never a sleep.
TIMEOUT = 30.0
SYS_SCHED_GETATTR = 315  # x86-64


def wait_for(what, predicate, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def program_environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QT_")}
    for name in ("WAYLAND_DISPLAY", "TZ"):
        env.pop(name, None)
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


def setUpModule():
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
        _, _, width, height = self.frame.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        return width, height

    def showing(self, accessible):
        return accessible.getState().contains(pyatspi.STATE_SHOWING)

    def press(self, accessible):
        """Presses a control the way an assistive technology does."""
        action = accessible.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press"))

    def click(self, accessible):
        """Clicks a control with the real pointer, where the accessible tree says it is drawn."""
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


class WindowTest(XvfbTestCase):
    def setUp(self):
        self.program = Clockwatch(self.xvfb.display)
        self.addCleanup(self.program.close)

    def test_clock_then_stopwatch_start_stop_then_clock_again(self):
        p = self.program
        self.assertEqual(p.frame.name, "時計")
        self.assertEqual(list(p.menu), ["時計", "ストップウォッチ"])
        # The clock shows the current time from the first moment, and renews it.
        first = p.label.name
        self.assertRegex(first, CLOCK_TEXT)
        wait_for("the clock to tick", lambda: p.label.name != first)
        self.assertRegex(p.label.name, CLOCK_TEXT)
        self.assertFalse(p.showing(p.button))

        p.click(p.menu["ストップウォッチ"])
        wait_for("the stopwatch title", lambda: p.frame.name == "ストップウォッチ")
        self.assertEqual(p.label.name, "0")
        wait_for("the button", lambda: p.showing(p.button))
        self.assertEqual(p.button.name, "スタート")

        p.click(p.button)
        wait_for("the stop caption", lambda: p.button.name == "ストップ")
        wait_for("a count of 2", lambda: p.label.name not in ("0", "1"))
        self.assertRegex(p.label.name, r"^[1-9]\d*$")

        p.press(p.button)
        wait_for("the start caption", lambda: p.button.name == "スタート")
        stopped_at = p.label.name
        self.assertRegex(stopped_at, r"^[1-9]\d*$")

        p.press(p.menu["時計"])
        wait_for("the clock title", lambda: p.frame.name == "時計")
        self.assertRegex(p.label.name, CLOCK_TEXT)
        wait_for("the button to hide", lambda: not p.showing(p.button))

        # The stopped count did not go on behind the clock: the stopwatch comes back at 0.
        p.press(p.menu["ストップウォッチ"])
        wait_for("the stopwatch again", lambda: p.label.name == "0")
        self.assertEqual(p.button.name, "スタート")

    def test_window_has_one_size_and_no_minimize_or_maximize(self):
        p = self.program
        window = p.window_id()
        minimum, maximum = p.size_hints()
        self.assertEqual(minimum, maximum)
        self.assertEqual(minimum[0], 196)
        self.assertGreater(minimum[1], 67)  # the client area and the menu bar above it

        motif = p.xprop(window, "_MOTIF_WM_HINTS")
        flags, functions, decorations = (int(v, 16) for v in
                                         re.search(r"= (\w+), (\w+), (\w+)", motif).groups())
        minimize, maximize, close = 0x08, 0x10, 0x20
        self.assertTrue(flags & 0x1 and flags & 0x2, motif)  # both fields are in force
        self.assertFalse(functions & (minimize | maximize | 0x01), motif)
        self.assertTrue(functions & close, motif)
        self.assertFalse(decorations & (0x20 | 0x40 | 0x01), motif)
        self.assertTrue(decorations & 0x10, motif)  # the system menu stays

        self.assertIn("時計", p.xprop(window, "_NET_WM_NAME"))

    def test_window_belongs_to_its_launcher_and_carries_the_icon(self):
        p = self.program
        window = p.window_id()
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(DESKTOP_ENTRY, encoding="utf-8")
        wm_class = p.xprop(window, "WM_CLASS")
        self.assertIn(f'"{entry["Desktop Entry"]["StartupWMClass"]}"', wm_class)
        icons = p.xprop(window, "_NET_WM_ICON")
        for size in (16, 32, 48):
            self.assertIn(f"Icon ({size} x {size})", icons)

    def test_at_double_scale_the_window_is_exactly_twice_the_size(self):
        # The menu bar is as tall as the face that fontconfig gives each copy as it starts, from
        # the fonts the machine has then: a font package installed between the two starts can
        # give the second copy another face (Nimbus Sans, for DejaVu Sans, makes it 3 pixels
        # taller). Twice the size is twice the same window, in the same fonts.
        single = self.program

        def double_in_the_same_fonts():
            double = Clockwatch(self.xvfb.display, QT_SCALE_FACTOR="2")
            wait_for("the clock text", lambda: CLOCK_TEXT.match(double.label.name))
            if double.fonts() == single.fonts():
                return double
            double.close()
            return None

        double = wait_for("a copy at double scale in the same fonts", double_in_the_same_fonts)
        self.addCleanup(double.close)
        minimum, maximum = double.size_hints()
        self.assertEqual(minimum, maximum)
        (width, height), _ = single.size_hints()
        self.assertEqual(minimum, (width * 2, height * 2))

    def test_two_copies_keep_their_own_state(self):
        first = self.program
        second = Clockwatch(self.xvfb.display)
        self.addCleanup(second.close)
        first.press(first.menu["ストップウォッチ"])
        wait_for("the first copy's stopwatch", lambda: first.frame.name == "ストップウォッチ")
        first.press(first.button)
        wait_for("the first copy to count", lambda: first.label.name not in ("0", "1"))
        # The second copy is still a clock, still ticking, with no button.
        self.assertEqual(second.frame.name, "時計")
        shown = second.label.name
        self.assertRegex(shown, CLOCK_TEXT)
        wait_for("the second copy's clock to tick", lambda: second.label.name != shown)
        self.assertRegex(second.label.name, CLOCK_TEXT)
        self.assertFalse(second.showing(second.button))

    def test_a_client_that_caches_names_reads_the_time_now(self):
        """A screen reader's AT-SPI library keeps the names it has read while its event loop runs,
        and renews one only when the object says that its name changed."""
        p = Clockwatch(self.xvfb.display, TZ="UTC")
        self.addCleanup(p.close)
        wait_for("the clock text", lambda: CLOCK_TEXT.match(p.label.name))
        heard, kept = [], [p.label.name]
        deadline = time.monotonic() + TIMEOUT

        def current(name):
            now = time.time()
            return name in {clock_text(datetime.datetime.fromtimestamp(now + delta,
                                                                       datetime.timezone.utc))
                            for delta in (-1, 0, 1)}

        def on_name_change(event):
            if event.source.getRole() == pyatspi.ROLE_LABEL:
                name = event.source.name
                heard.append((name, current(name)))

        def read_the_kept_name():
            name = p.label.name
            if name != kept[-1]:
                kept.append(name)
            if len(kept) > 3 or time.monotonic() > deadline:
                pyatspi.Registry.stop()
                return False
            return True

        pyatspi.Registry.registerEventListener(on_name_change,
                                               "object:property-change:accessible-name")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, on_name_change,
                        "object:property-change:accessible-name")
        GLib.timeout_add(50, read_the_kept_name)
        pyatspi.Registry.start()
        # The name kept follows the clock, and what it is after each event is the time then.
        self.assertGreater(len(kept), 3, kept)
        for name in kept:
            self.assertRegex(name, CLOCK_TEXT)
        self.assertTrue(heard, "no name change was heard")
        self.assertEqual([name for name, now in heard if not now], [], heard)

    def test_arguments_change_nothing(self):
        """The program takes no command line; Qt's own arguments are ignored too. Here the style
        is Fusion, and the Windows style would lay the menu bar out otherwise."""
        def layout(program):
            wait_for("the clock text", lambda: CLOCK_TEXT.match(program.label.name))
            return program.size_hints(), {
                name: tuple(item.queryComponent().getExtents(pyatspi.WINDOW_COORDS))
                for name, item in program.menu.items()}

        plain = layout(self.program)
        for arguments in (["-platform", "nosuchplatform"], ["-reverse"], ["-style", "windows"]):
            with self.subTest(arguments=arguments):
                program = Clockwatch(self.xvfb.display, arguments)
                self.addCleanup(program.close)
                # It came up on X11 as it does without them, laid out left to right.
                self.assertEqual(layout(program), plain)


    def test_repaints_go_over_the_socket_not_through_shared_memory(self):
        p = self.program
        for _ in range(2):
            shown = p.label.name
            wait_for("the clock to tick", lambda: p.label.name != shown)
        # Through MIT-SHM, each repaint would wait for the server's completion event, one more
        # wake-up a second, and the program would have memory shared with the server for writing:
        # a System V segment, or a memory file the server made.
        maps = pathlib.Path(f"/proc/{p.process.pid}/maps").read_text().splitlines()
        shared_for_writing = [line for line in maps if re.match(r"\S+ .w.s ", line)]
        self.assertEqual(shared_for_writing, [])

    def test_only_the_thread_that_paints_the_tick_has_a_short_time_slice(self):
        release = tuple(int(n) for n in re.match(r"(\d+)\.(\d+)", os.uname().release).groups())
        if release < (6, 12):
            self.skipTest("this kernel gives every ordinary thread the same slice")
        if os.uname().machine != "x86_64":
            self.skipTest("the system call's number is x86-64's")
        tasks = pathlib.Path(f"/proc/{self.program.process.pid}/task")
        slices = {int(task.name): time_slice_ns(int(task.name)) for task in tasks.iterdir()}
        main = slices.pop(self.program.process.pid)
        self.assertTrue(slices, "the program has no thread but the main one")
        # Qt's own threads only wait on the X server and the bus: they keep the scheduler's slice.
        self.assertTrue(all(main < other for other in slices.values()), (main, slices))

    def test_closing_the_window_ends_the_program(self):
        p = self.program
        # What the close box of a window manager sends.
        connection = xdisplay.Display(self.xvfb.display)
        window = connection.create_resource_object("window", int(p.window_id(), 16))
        protocols = connection.intern_atom("WM_PROTOCOLS")
        delete = connection.intern_atom("WM_DELETE_WINDOW")
        window.send_event(protocol.event.ClientMessage(
            window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        connection.flush()
        self.assertEqual(p.process.wait(timeout=TIMEOUT), 0)
        connection.close()


class WaylandTest(unittest.TestCase):
    """The same program as a native Wayland client, under a headless Weston."""

    def setUp(self):
        runtime = tempfile.mkdtemp(prefix="clockwatch-wayland-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        os.chmod(runtime, 0o700)
        self.env = {"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "wayland-clockwatch"}
        self.weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=wayland-clockwatch",
             "--idle-time=0", "--no-config"],
            env={**program_environment(**self.env)}, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(self.weston.wait)
        self.addCleanup(self.weston.terminate)
        socket = pathlib.Path(runtime) / "wayland-clockwatch"
        wait_for("the Wayland socket", socket.exists)

    def test_runs_natively_and_keeps_ticking(self):
        program = Clockwatch(None, QT_QPA_PLATFORM="wayland", **self.env)
        self.addCleanup(program.close)
        wait_for("the clock text", lambda: CLOCK_TEXT.match(program.label.name))
        for _ in range(3):
            shown = program.label.name
            wait_for("a tick", lambda: program.label.name != shown)
            self.assertRegex(program.label.name, CLOCK_TEXT)
        self.assertIsNone(program.process.poll(), "the program ended")
        # Weston draws no title bars: the window's 196 px, and its own outline either side.
        self.assertEqual(program.size()[0], 198)

    def test_app_id_names_the_desktop_entry(self):
        """The app id ties the window to its launcher, and so to the task bar's entry and icon.
        The Wayland library logs the requests the program sends (as object@id before version 1.23,
        as object#id from then on)."""
        log = pathlib.Path(self.env["XDG_RUNTIME_DIR"]) / "requests"
        with log.open("w") as stderr:
            program = Clockwatch(None, stderr=stderr, QT_QPA_PLATFORM="wayland",
                                 WAYLAND_DEBUG="client", **self.env)
        self.addCleanup(program.close)

        def app_ids():
            return re.findall(r"xdg_toplevel[@#]\d+\.set_app_id\(\"(.*)\"\)",
                              log.read_text(errors="replace"))

        self.assertEqual(wait_for("the app id", app_ids), [DESKTOP_ENTRY.stem])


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


class StreamScreen(Screen):
    """The pixels of one frame of a screen cast, as 8-bit RGBx."""

    def __init__(self, rgbx, width, height):
        self.width, self.height = width, height
        rgb = bytearray(width * height * 3)
        for channel in range(3):
            rgb[channel::3] = rgbx[channel:width * height * 4:4]
        self.raw = bytes(rgb)


class HeadlessMutter:
    """GNOME's compositor as a headless Wayland display server with one virtual monitor. From
    mutter 49 on it has no nested mode (it has no X11 backend), so its screen is read through its
    own screen cast over PipeWire, and the pointer is moved and pressed through its remote desktop
    session, both on the session bus, as GNOME's remote desktop does. `pointer` takes xdotool's
    words for the same actions."""

    SCREEN_CAST = "org.gnome.Mutter.ScreenCast"
    REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
    BUTTONS = {"1": 0x110}  # BTN_LEFT
    CURSOR_HIDDEN = 0

    def __init__(self, test, runtime, size, display):
        env = program_environment(XDG_RUNTIME_DIR=str(runtime), XDG_STATE_HOME=str(runtime),
                                  XDG_CONFIG_HOME=str(runtime))
        env.pop("DISPLAY", None)
        # PipeWire carries the frames, and WirePlumber links the cast's stream to its reader.
        for command in (["pipewire"], ["wireplumber"],
                        ["mutter", "--headless", "--virtual-monitor", "x".join(map(str, size)),
                         "--wayland", "--no-x11", f"--wayland-display={display}"]):
            process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            test.addCleanup(process.wait)
            test.addCleanup(process.terminate)
        wait_for("the Wayland socket", (runtime / display).exists)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        wait_for("mutter on the session bus", lambda: self._owned(self.REMOTE_DESKTOP))
        self.session = self._call(self.REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop",
                                  self.REMOTE_DESKTOP, "CreateSession", None, "(o)")[0]
        test.addCleanup(self._call, self.REMOTE_DESKTOP, self.session,
                        self.REMOTE_DESKTOP + ".Session", "Stop")
        session_id = self._call(self.REMOTE_DESKTOP, self.session,
                                "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", (self.REMOTE_DESKTOP + ".Session",
                                                      "SessionId")), "(v)")[0]
        cast = self._call(self.SCREEN_CAST, "/org/gnome/Mutter/ScreenCast", self.SCREEN_CAST,
                          "CreateSession", GLib.Variant("(a{sv})", ({
                              "remote-desktop-session-id": GLib.Variant("s", session_id)},)),
                          "(o)")[0]
        # The primary monitor, without the pointer, as the screen of an X server is read.
        self.stream = self._call(self.SCREEN_CAST, cast, self.SCREEN_CAST + ".Session",
                                 "RecordMonitor", GLib.Variant("(sa{sv})", ("", {
                                     "cursor-mode": GLib.Variant("u", self.CURSOR_HIDDEN)})),
                                 "(o)")[0]
        context = GLib.MainContext.new()
        context.push_thread_default()
        nodes = []
        self.bus.signal_subscribe(self.SCREEN_CAST, self.SCREEN_CAST + ".Stream",
                                  "PipeWireStreamAdded", self.stream, None,
                                  Gio.DBusSignalFlags.NONE,
                                  lambda *signal: nodes.append(signal[5].unpack()[0]))
        context.pop_thread_default()
        self._call(self.REMOTE_DESKTOP, self.session, self.REMOTE_DESKTOP + ".Session", "Start")

        def stream_added():
            while context.iteration(False):
                pass
            return nodes
        node = wait_for("the screen cast's stream", stream_added)[0]
        self.runtime, self.node = runtime, node
        self.pipeline = self.frames = self.frame = None
        Gst.init(None)
        test.addCleanup(self._stop_reading)
        wait_for("a frame of the screen cast", self.screen)

    def _owned(self, name):
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner", GLib.Variant("(s)", (name,)),
                          "(b)")[0]

    def _call(self, name, path, interface, method, arguments=None, reply=None):
        return self.bus.call_sync(name, path, interface, method, arguments,
                                  reply and GLib.VariantType(reply), Gio.DBusCallFlags.NONE,
                                  int(TIMEOUT * 1000), None).unpack()

    def _read(self):
        """Reads the cast's stream, anew where the reader failed: now and then, while mutter sets
        the stream up, the two do not agree on a format."""
        if self.pipeline is not None:
            if self.pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR) is None:
                return
            self._stop_reading()
        # On this PipeWire, not one of the tests' runtime folder; the reader owns the connection.
        pipewire = socket.socket(socket.AF_UNIX)
        pipewire.connect(str(self.runtime / "pipewire-0"))
        self.pipeline = Gst.parse_launch(
            f"pipewiresrc fd={pipewire.detach()} path={self.node} always-copy=true ! video/x-raw ! "
            "videoconvert ! video/x-raw,format=RGBx ! appsink name=frames max-buffers=1 drop=true "
            "sync=false")
        self.pipeline.set_state(Gst.State.PLAYING)
        self.frames = self.pipeline.get_by_name("frames")

    def _stop_reading(self):
        if self.pipeline is not None:
            self.pipeline.set_state(Gst.State.NULL)

    def screen(self):
        """The newest frame, or None before the first: the cast sends one whenever what is on the
        screen changes."""
        self._read()
        sample = self.frames.emit("try-pull-sample", 0 if self.frame else Gst.SECOND // 10)
        if sample is not None:
            caps = sample.get_caps().get_structure(0)
            buffer = sample.get_buffer()
            self.frame = StreamScreen(buffer.extract_dup(0, buffer.get_size()),
                                      caps.get_value("width"), caps.get_value("height"))
        return self.frame

    def _notify(self, method, signature, *arguments):
        self._call(self.REMOTE_DESKTOP, self.session, self.REMOTE_DESKTOP + ".Session", method,
                   GLib.Variant(signature, arguments))

    def pointer(self, *actions):
        words = list(actions)
        while words:
            word = words.pop(0)
            if word == "mousemove":
                x, y = float(words.pop(0)), float(words.pop(0))
                self._notify("NotifyPointerMotionAbsolute", "(sdd)", self.stream, x, y)
            elif word == "sleep":
                time.sleep(float(words.pop(0)))
            elif word in ("mousedown", "mouseup"):
                self._notify("NotifyPointerButton", "(ib)", self.BUTTONS[words.pop(0)],
                             word == "mousedown")
            elif word == "click":
                repeat, delay = 1, 0.0
                while words[0].startswith("--"):
                    option, value = words.pop(0), words.pop(0)
                    if option == "--repeat":
                        repeat = int(value)
                    else:
                        delay = int(value) / 1000
                button = self.BUTTONS[words.pop(0)]
                for i in range(repeat):
                    time.sleep(delay if i else 0)
                    self._notify("NotifyPointerButton", "(ib)", button, True)
                    self._notify("NotifyPointerButton", "(ib)", button, False)
            else:
                raise ValueError(f"no such pointer action: {word}")


class WaylandTitleBarTest(unittest.TestCase):
    """Under a compositor that leaves title bars to its clients (GNOME's mutter, and weston), the
    window draws its own, as GNOME draws its title bars: the icon, the title centred, a flat close
    box that lights up under the pointer, rounded top corners and an outline; the title dimmed
    while the window is inactive. It has no minimize or maximize button, and a double-click on it
    does not maximize the window (with Qt's own title bar it asked weston to, and weston ended the
    program for a protocol error).

    Weston runs nested in an Xvfb, so that the screen can be read and the pointer moved; mutter runs
    headless, and is read and driven through its own remote desktop interfaces."""

    SCREEN = (800, 500)
    # The bar is as wide as the window inside its outline, 36 px high above a 1 px line, with the
    # close box's 26 px target 5 px from its right and bottom edges, and 8 px rounded corners.
    WIDTH = 196
    BAR_HEIGHT = 36
    CLOSE_BOX = 26
    SIDE = 5
    CORNER = 8
    # The active bar: the window's colour, a shade darker; the inactive one: the window's.
    BAR = (223, 223, 223)
    INACTIVE_BAR = (239, 239, 239)
    # Below this (the darkest channel of the title), the title is drawn in full; above, dimmed.
    DIMMED = 90
    WESTON_BACKGROUND = 0x204060

    def setUp(self):
        self.xvfb = Xvfb("x".join(map(str, self.SCREEN)))
        self.addCleanup(self.xvfb.close)
        runtime = tempfile.mkdtemp(prefix="clockwatch-wayland-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        os.chmod(runtime, 0o700)
        self.runtime = pathlib.Path(runtime)
        self.env = {"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "wayland-clockwatch"}
        # The program's scale: every length on the screen is this many times the design's.
        self.scale = 1
        self.mutter = None

    def start_compositor(self, command, **env):
        compositor = subprocess.Popen(command,
                                      env=program_environment(DISPLAY=self.xvfb.display,
                                                              **self.env, **env),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(compositor.wait)
        self.addCleanup(compositor.terminate)
        wait_for("the Wayland socket", (self.runtime / "wayland-clockwatch").exists)

    def start_weston(self):
        # No panel, whose launcher a stray click could open a terminal from over the window, a
        # background of one colour, and no animations, so that what is on the screen is what the
        # clients drew. Its output leaves a strip of the X screen free for the pointer to wait in.
        config = self.runtime / "weston.ini"
        config.write_text("[core]\nidle-time=0\n[shell]\npanel-position=none\n"
                          f"background-image=\nbackground-color=0xff{self.WESTON_BACKGROUND:06x}\n"
                          "animation=none\nclose-animation=none\nstartup-animation=none\n"
                          "focus-animation=none\n")
        self.start_compositor(
            ["weston", "--backend=x11-backend.so", f"--width={self.SCREEN[0] - 40}",
             f"--height={self.SCREEN[1] - 40}", "--socket=wayland-clockwatch", f"--config={config}"])
        # Weston draws the pointer itself, and may leave it where it last saw it inside its output
        # when the pointer leaves: the way out passes the output's far corner, which no title bar
        # reaches, so that the pointer is never left drawn over a title.
        self.rest_path = [(self.SCREEN[0] - 45, self.SCREEN[1] - 45),
                          (self.SCREEN[0] - 10, self.SCREEN[1] - 10)]

    def start_mutter(self):
        # GNOME's compositor on its own, as a Wayland compositor only; its screen is as large as
        # the X screen, and the pointer waits in its far corner, away from where it places windows.
        self.mutter = HeadlessMutter(self, self.runtime, self.SCREEN, "wayland-clockwatch")
        self.rest_path = [(self.SCREEN[0] - 2, self.SCREEN[1] - 2)]

    def start_program(self, **env):
        # Qt's Wayland plugin leaves allocations behind when a program ends, which the sanitizer
        # build would report as leaks once the close box has ended the program.
        program = Clockwatch(None, QT_QPA_PLATFORM="wayland",
                             ASAN_OPTIONS=asan_options("detect_leaks=0"), **self.env, **env)
        self.addCleanup(program.close)
        wait_for("the clock text", lambda: CLOCK_TEXT.match(program.label.name))
        return program

    def screen(self):
        return self.mutter.screen() if self.mutter else Screen(self.xvfb.display)

    def find_bar(self, screen, avoid=None):
        """The top left of an active title bar drawn whole, other than the one at `avoid`, or
        None. Its first rows are bar from corner to corner, and below the corners it is bar
        from edge to edge, above a line."""
        width, height, corner = (self.scale * length
                                 for length in (self.WIDTH, self.BAR_HEIGHT, self.CORNER))
        start = screen.first_run_of(self.BAR, width - 2 * corner,
                                    skip=None if avoid is None else
                                    (avoid[0], avoid[1], width, height))
        if start is None:
            return None
        x, y = start
        row = y + corner
        while x > 0 and screen.pixel(x - 1, row) == self.BAR:
            x -= 1
        run = 0
        while screen.pixel(x + run, row) == self.BAR:
            run += 1
        column = [screen.pixel(x + 1, y + i) for i in range(corner, height + 1)]
        whole = (run == width and column[:-1] == [self.BAR] * len(column[:-1])
                 and column[-1] != self.BAR)
        return (x, y) if whole else None

    def title_bar(self, avoid=None):
        return wait_for("the window's own title bar", lambda: self.find_bar(self.screen(), avoid))

    def title_ink(self, screen, x, y, bar):
        """The title's pixels (those not of the bar between the icon and the close box)."""
        clear = self.scale * (self.SIDE + self.CLOSE_BOX)
        return [(column, row, screen.pixel(column, row))
                for row in range(y, y + self.scale * self.BAR_HEIGHT)
                for column in range(x + clear, x + self.scale * self.WIDTH - clear)
                if screen.pixel(column, row) != bar]

    def pointer(self, *actions):
        if self.mutter:
            self.mutter.pointer(*actions)
            return
        subprocess.run(["xdotool", *actions], env=program_environment(DISPLAY=self.xvfb.display),
                       check=True)

    def rest_pointer(self):
        self.pointer(*[step for point in self.rest_path
                       for step in ("mousemove", *map(str, point))])

    def drag(self, start_x, start_y, sx, sy):
        """Drags from a point, 60 px across and 45 px down in the directions sx and sy. The move
        begins once the pointer has been dragged a little, and follows it from there."""
        self.pointer("mousemove", str(start_x), str(start_y), "sleep", "0.3", "mousedown", "1",
                     "mousemove", str(start_x + 10 * sx), str(start_y + 5 * sy), "sleep", "0.5",
                     *[step for i in range(1, 6) for step in
                       ("mousemove", str(start_x + (10 + 10 * i) * sx),
                        str(start_y + (5 + 8 * i) * sy), "sleep", "0.1")],
                     "mouseup", "1")
        self.rest_pointer()

    def wait_for_ticks(self, program, count):
        for _ in range(count):
            shown = program.label.name
            wait_for("a tick", lambda: program.label.name != shown)

    def test_on_weston(self):
        self.start_weston()
        self.check_title_bar()

    def test_on_mutter(self):
        self.start_mutter()
        self.check_title_bar()

    def test_at_double_scale_on_mutter(self):
        """Drawn at twice the size, the bar is drawn afresh, not magnified: the title's edges fall
        within the pixels of the double scale. The window keeps its one size, and the close box
        still closes it."""
        self.start_mutter()
        self.rest_pointer()
        self.scale = 2
        program = self.start_program(QT_SCALE_FACTOR="2")
        x, y = self.title_bar()
        screen = self.screen()
        self.assertNotEqual(screen.pixel(x, y), self.BAR)
        ink = self.title_ink(screen, x, y, self.BAR)
        self.assertTrue(ink, "no title")
        blocks = {(x + (column - x) // 2 * 2, y + (row - y) // 2 * 2) for column, row, _ in ink}
        self.assertTrue(any(len({screen.pixel(bx + i, by + j) for i in (0, 1) for j in (0, 1)}) > 1
                            for bx, by in blocks), "a magnified title")
        self.pointer("mousemove", str(x + 80), str(y + self.BAR_HEIGHT), "sleep", "0.3",
                     "click", "--repeat", "2", "--delay", "80", "1")
        self.wait_for_ticks(program, 2)
        self.rest_pointer()
        self.assertEqual(self.title_bar(), (x, y))
        box = (x + 2 * (self.WIDTH - self.SIDE) - self.CLOSE_BOX, y + self.BAR_HEIGHT)
        self.pointer("mousemove", str(box[0] - 60), str(box[1]), "sleep", "0.3", "mousemove",
                     *map(str, box), "sleep", "0.3", "click", "1")
        self.assertEqual(program.process.wait(timeout=TIMEOUT), 0)

    def check_title_bar(self):
        self.rest_pointer()
        program = self.start_program()
        x, y = self.title_bar()
        screen = self.screen()

        # The corners are round: the window's square corner shows what is behind the window, as
        # the point beside the window does; its edge is outlined darker than what is behind it.
        behind = screen.pixel(x - 6, y + 20)
        self.assertLess(max(abs(a - b) for a, b in zip(screen.pixel(x - 1, y - 1), behind)), 12,
                        "a square corner")
        self.assertNotEqual(screen.pixel(x, y), self.BAR)
        outline = screen.pixel(x - 1, y + 20)
        self.assertTrue(all(a <= b for a, b in zip(outline, behind)), (outline, behind))
        self.assertGreater(sum(behind) - sum(outline), 15, "no outline")
        self.assertEqual(screen.pixel(x, y + 20), self.BAR)

        # The title is centred in the bar, drawn in full while the window is active.
        ink = self.title_ink(screen, x, y, self.BAR)
        self.assertTrue(ink, "no title")
        columns = [column for column, _, _ in ink]
        rows = [row for _, row, _ in ink]
        self.assertLessEqual(abs((min(columns) + max(columns)) / 2 - (x + self.WIDTH / 2)), 2)
        self.assertLessEqual(abs((min(rows) + max(rows)) / 2 - (y + self.BAR_HEIGHT / 2)), 2)
        self.assertLess(min(min(colour) for _, _, colour in ink), self.DIMMED)
        # Between the title and the close box, where minimize and maximize buttons stand in
        # other title bars, there is only the bar.
        for row in range(y, y + self.BAR_HEIGHT):
            for column in range(max(columns) + 1, x + self.WIDTH - self.SIDE - self.CLOSE_BOX):
                self.assertEqual(screen.pixel(column, row), self.BAR, (column, row))
        # The icon is there, and the close box's ×; the box's target is bar until the pointer is
        # over it.
        icon = [screen.pixel(x + self.SIDE + column, y + row) for row in range(10, 26)
                for column in range(5, 21)]
        self.assertTrue(any(colour != self.BAR for colour in icon), "no icon")
        box_x = x + self.WIDTH - self.SIDE - self.CLOSE_BOX // 2
        box_y = y + self.BAR_HEIGHT // 2
        self.assertLess(min(screen.pixel(box_x, box_y)), self.DIMMED, "no ×")
        self.assertEqual(screen.pixel(box_x - 9, box_y), self.BAR)
        close_boxes = [item for item in descendants(program.frame)
                       if item.getRole() == pyatspi.ROLE_PUSH_BUTTON and item.name == "閉じる"]
        self.assertEqual(len(close_boxes), 1)

        # Under the pointer, the close box lights up, and only there. The pointer comes to it
        # across the bar, as a hand moves it.
        self.pointer("mousemove", str(x + 40), str(box_y), "sleep", "0.3", "mousemove",
                     str(box_x), str(box_y))
        wait_for("the close box to light up",
                 lambda: sum(self.screen().pixel(box_x - 9, box_y)) > sum(self.BAR) + 15)
        self.assertEqual(self.screen().pixel(box_x - self.CLOSE_BOX // 2 - 2, box_y), self.BAR)
        self.pointer("mousemove", str(x + 40), str(box_y))
        wait_for("the close box to go out", lambda: self.screen().pixel(box_x - 9, box_y) == self.BAR)
        self.rest_pointer()

        # A double-click on a title bar is how title bars ask to maximize.
        # A Wayland button event has no position: the pointer's motion must have arrived first.
        self.pointer("mousemove", str(x + 40), str(y + self.BAR_HEIGHT // 2), "sleep", "0.3",
                     "click", "--repeat", "2", "--delay", "80", "1")
        self.wait_for_ticks(program, 2)
        self.assertIsNone(program.process.poll(), "the program ended")
        self.rest_pointer()
        self.assertEqual(self.title_bar(), (x, y))
        self.assertEqual(program.size()[0], self.WIDTH + 2)

        # Dragging the bar moves the window, and only moves it; towards the middle of the screen,
        # so that the window stays on it whole.
        sx = 1 if x + self.WIDTH // 2 < self.SCREEN[0] // 2 else -1
        sy = 1 if y < self.SCREEN[1] // 2 - 50 else -1
        self.drag(x + 40, y + self.BAR_HEIGHT // 2, sx, sy)
        moved = wait_for("the window to move", lambda: (bar := self.find_bar(self.screen())) and
                         bar != (x, y) and bar)
        self.assertGreater((moved[0] - x) * sx, 25)
        self.assertGreater((moved[1] - y) * sy, 20)
        self.assertEqual(program.size()[0], self.WIDTH + 2)
        x, y = moved

        # While another window is active, the title is dimmed, on a bar of the window's colour.
        # The other window is moved aside where the compositor placed it over the bar.
        other = self.start_program()
        ox, oy = self.title_bar(avoid=(x, y))
        _, other_height = other.size()
        if ox < x + self.WIDTH + 2 and x < ox + self.WIDTH + 2 and oy - 1 < y + self.BAR_HEIGHT \
                and y < oy + other_height:
            side = -1 if x > self.SCREEN[0] // 2 else 1
            target = x - self.WIDTH - 20 if side < 0 else x + self.WIDTH + 20
            bar = (ox, oy)
            for _ in range(abs(target - ox) // 60 + 1):
                self.drag(bar[0] + 40, bar[1] + self.BAR_HEIGHT // 2, side, 0)
                bar = wait_for("the other window to move", lambda: (
                    found := self.find_bar(self.screen(), avoid=(x, y))) and found != bar and found)

        box_x, box_y = x + self.WIDTH - self.SIDE - self.CLOSE_BOX // 2, y + self.BAR_HEIGHT // 2

        def dimmed():
            screen = self.screen()
            ink = self.title_ink(screen, x, y, self.INACTIVE_BAR)
            return (screen.pixel(x + 1, y + self.CORNER) == self.INACTIVE_BAR and ink and
                    min(min(colour) for _, _, colour in ink) > self.DIMMED and
                    min(screen.pixel(box_x, box_y)) > self.DIMMED)
        wait_for("the inactive window's title to dim", dimmed)
        other.close()
        # Clicked, it is active again, and drawn in full.
        self.pointer("mousemove", str(x + 40), str(y + self.BAR_HEIGHT // 2), "sleep", "0.3",
                     "click", "1")
        self.rest_pointer()
        self.assertEqual(self.title_bar(), (x, y))

        # The close box ends the program, as closing the window does.
        self.pointer("mousemove", str(box_x), str(box_y), "sleep", "0.3", "click", "1")
        self.assertEqual(program.process.wait(timeout=TIMEOUT), 0)


def run_limited(address_space, **env):
    """Runs the program with at most `address_space` bytes of virtual memory (`ulimit -v`)."""
    environment = program_environment(**env)
    if "DISPLAY" not in env:
        environment.pop("DISPLAY", None)
    limit = None if address_space is None else (
        lambda: resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space)))
    return subprocess.run([BINARY], env=environment, capture_output=True, text=True,
                          timeout=TIMEOUT, preexec_fn=limit)


class NoDisplayTest(unittest.TestCase):
    def run_program(self, **env):
        result = run_limited(None, **env)
        self.assertEqual(result.returncode, 1, result.stderr)
        return result.stderr.strip().splitlines()

    def test_no_display_is_a_line_for_each_cause_and_status_1(self):
        for name, env, expected in [
            ("DISPLAY unset", {}, ["cannot open a display (DISPLAY is not set)"]),
            ("DISPLAY pointing nowhere", {"DISPLAY": ":219"},
             ['cannot open a display (tried X display ":219")']),
            ("Wayland asked for, WAYLAND_DISPLAY unset", {"QT_QPA_PLATFORM": "wayland"},
             ['cannot open a display (tried Wayland display "wayland-0")']),
            ("Wayland asked for, WAYLAND_DISPLAY naming one",
             {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-nosuch"},
             ['cannot open a display (tried Wayland display "wayland-nosuch")']),
            ("a platform that does not exist, then X with DISPLAY unset",
             {"QT_QPA_PLATFORM": "nosuch;xcb"},
             ['there is no platform "nosuch"; available: ',
              "cannot open a display (DISPLAY is not set)"]),
        ]:
            with self.subTest(name):
                lines = self.run_program(**env)
                self.assertEqual(len(lines), len(expected), lines)
                for line, start in zip(lines, expected):
                    self.assertTrue(line.startswith("clockwatch: " + start), lines)

    def test_a_platform_that_does_not_exist_is_named_with_those_that_do(self):
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        lines = self.run_program(DISPLAY=xvfb.display, QT_QPA_PLATFORM="nosuchplatform")
        self.assertEqual(len(lines), 1, lines)
        self.assertIn('no platform "nosuchplatform"', lines[0])
        self.assertNotIn("cannot open a display", lines[0])
        self.assertRegex(lines[0], r"available: .*\bxcb\b")
        self.assertRegex(lines[0], r"available: .*\boffscreen\b")

    def test_qt_messages_are_held_only_while_the_program_connects(self):
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        log = tempfile.NamedTemporaryFile(prefix="clockwatch-stderr-")
        self.addCleanup(log.close)
        # A platform that does not exist before one that does: Qt warns, and goes on to X. Every X
        # event the program reads is logged too.
        program = Clockwatch(xvfb.display, stderr=log, QT_QPA_PLATFORM="nosuch;xcb",
                             QT_LOGGING_RULES="qt.qpa.events.debug=true")
        self.addCleanup(program.close)
        printed = pathlib.Path(log.name).read_text
        wait_for("the start-up warning", lambda: 'platform plugin "nosuch"' in printed())
        self.assertNotIn("no platform", printed())

        # Pointer motion over the window, while it runs, reaches stderr at once.
        motion = "XCB_INPUT_MOTION"
        before = printed().count(motion)
        x, y, width, height = program.label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                        "mousemove_relative", "1", "1"],
                       env=program_environment(DISPLAY=xvfb.display), check=True)
        wait_for("the pointer's motion on stderr", lambda: printed().count(motion) > before)
        self.assertIsNone(program.process.poll(), "the program ended")


class UnloadablePluginTest(unittest.TestCase):
    """The X plugin is found but cannot be loaded, as when memory runs short (`ulimit -v`) while
    its libraries are mapped: the program says which plugin, and why, rather than that the display
    could not be opened. Here one of the libraries that only the plugin needs is broken, which
    fails the plugin alike on every release, and under the sanitizers too."""

    def test_a_plugin_that_cannot_be_loaded_is_named_with_the_loaders_reason(self):
        broken = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-broken-"))
        self.addCleanup(shutil.rmtree, broken, ignore_errors=True)
        (broken / "libxcb-keysyms.so.1").write_bytes(b"")
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        result = run_limited(None, DISPLAY=xvfb.display, LD_LIBRARY_PATH=str(broken))
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r'^clockwatch: cannot load the platform plugin "xcb": '
                                   r'Cannot load library \S*/libqxcb\.so: '
                                   r'.*libxcb-keysyms\.so\.1: file too short')


class NoThreadTest(unittest.TestCase):
    """Qt cannot start a thread, as when memory runs out. Qt goes on without it: on X11 without
    the thread that reads the display, and then it waits forever for the one that connects to the
    accessibility bus."""

    # Larger than the address space: no new thread's stack can be mapped, and nothing else is
    # short, since the program's own memory is not limited.
    STACK_LIMIT = 100 << 40

    def test_a_thread_that_cannot_start_is_one_line_and_status_1(self):
        _, hard = resource.getrlimit(resource.RLIMIT_STACK)
        if hard != resource.RLIM_INFINITY and hard < self.STACK_LIMIT:
            self.skipTest("the stack's hard limit cannot be raised here")
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        try:
            result = subprocess.run(
                [BINARY], env=program_environment(DISPLAY=xvfb.display), capture_output=True,
                text=True, timeout=TIMEOUT, preexec_fn=lambda: resource.setrlimit(
                    resource.RLIMIT_STACK, (self.STACK_LIMIT, hard)))
        except subprocess.TimeoutExpired as waiting:
            self.fail(f"the program waits forever: {waiting.stderr!r}")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^clockwatch: cannot start a thread \(.+\)$")


@unittest.skipUnless(os.environ.get("CLOCKWATCH_E2E_NAMESPACES"),
                     "needs a mount namespace of its own (run as root)")
class ZoneTest(XvfbTestCase):
    """The system's zone changed under a running clock, as timedatectl or a tzdata upgrade does it.

    run_e2e.sh runs this in a mount namespace of its own: the zone files are bound over
    /etc/localtime there, and the machine's own zone never changes.
    """

    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-zone-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.mounts = 0
        self.addCleanup(self.unbind_all)

    def bind(self, zone):
        """Puts a copy of `zone`'s file in place of the system's, as if it had been replaced."""
        copy = self.scratch / f"{self.mounts}-{zone.replace('/', '-')}"
        shutil.copyfile(zone_file(zone), copy)
        subprocess.run(["mount", "--bind", str(copy), "/etc/localtime"], check=True)
        self.mounts += 1
        return copy

    def unbind_all(self):
        for _ in range(self.mounts):
            subprocess.run(["umount", "/etc/localtime"], check=True)

    def wait_for_zone(self, program, zone):
        """Waits until the face shows the time in `zone`; returns how long that took."""
        tz = zoneinfo.ZoneInfo(zone)
        start = time.monotonic()

        def shows_zone():
            now = time.time()
            return program.label.name in {
                clock_text(datetime.datetime.fromtimestamp(now + delta, tz)) for delta in (-1, 0, 1)}

        wait_for(f"the time in {zone}", shows_zone)
        return time.monotonic() - start

    def test_follows_a_replaced_zone_file_and_rewritten_rules(self):
        self.bind("Asia/Tokyo")
        program = Clockwatch(self.xvfb.display)
        self.addCleanup(program.close)
        self.wait_for_zone(program, "Asia/Tokyo")

        # timedatectl set-timezone: another file in place of /etc/localtime.
        rules = self.bind("America/New_York")
        followed = self.wait_for_zone(program, "America/New_York")
        print(f"face followed the new zone after {followed:.2f} s", file=sys.stderr)

        # A tzdata upgrade that changes the zone's rules: the same file, rewritten.
        stat = rules.stat()
        rules.write_bytes(zone_file("Asia/Kolkata").read_bytes())
        os.utime(rules, (stat.st_atime + 60, stat.st_mtime + 60))
        followed = self.wait_for_zone(program, "Asia/Kolkata")
        print(f"face followed the new rules after {followed:.2f} s", file=sys.stderr)

        # Where TZ is set, TZ governs, whatever /etc/localtime says.
        fixed = Clockwatch(self.xvfb.display, TZ="America/Los_Angeles")
        self.addCleanup(fixed.close)
        self.wait_for_zone(fixed, "America/Los_Angeles")


class DaylightSavingTest(XvfbTestCase):
    """The face across the changes to and from daylight-saving time, under libfaketime."""

    LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
    ZONE = "America/New_York"
    # Seconds of the faked clock before the change, long enough for a slow start-up.
    LEAD = 10

    def faces_around(self, change_utc):
        """Runs the clock from a little before `change_utc` and returns the texts it showed."""
        # A whole number of seconds, so that the faked seconds turn with the real ones.
        offset = int(change_utc.timestamp() - self.LEAD - time.time())
        program = Clockwatch(
            self.xvfb.display, TZ=self.ZONE, LD_PRELOAD=self.LIBFAKETIME,
            FAKETIME=f"{offset:+d}s", FAKETIME_DONT_FAKE_MONOTONIC="1",
            # libfaketime is loaded before the sanitizers' runtime in the sanitizer build.
            ASAN_OPTIONS=asan_options("verify_asan_link_order=0"))
        self.addCleanup(program.close)
        after = clock_text(change_utc.astimezone(zoneinfo.ZoneInfo(self.ZONE)) +
                           datetime.timedelta(seconds=2))
        shown = []

        def past_the_change():
            name = program.label.name
            if not shown or shown[-1] != name:
                shown.append(name)
            return name == after

        wait_for(f"the face to show {after}", past_the_change, timeout=TIMEOUT + self.LEAD)
        return shown

    def assert_turns(self, shown, before, after):
        self.assertIn(before, shown)
        self.assertEqual(shown[shown.index(before) + 1], after, shown)
        self.assertFalse([text for text in shown if text.startswith("02:")], shown)

    def test_spring_forward_skips_the_hour_after_two(self):
        change = datetime.datetime(2026, 3, 8, 7, 0, tzinfo=datetime.timezone.utc)
        self.assert_turns(self.faces_around(change), "01:59:59 am", "03:00:00 am")

    def test_fall_back_repeats_the_hour_after_one(self):
        change = datetime.datetime(2026, 11, 1, 6, 0, tzinfo=datetime.timezone.utc)
        self.assert_turns(self.faces_around(change), "01:59:59 am", "01:00:00 am")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
