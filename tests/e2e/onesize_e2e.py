"""The window's one size on the desktops themselves: the real program on sway, KWin, weston and
GNOME's mutter, natively and through XWayland, at several scales, while each compositor is asked
to maximize it, make it fullscreen, tile it or resize it, by its keys, its commands and the
pointer.
After each attempt the window has the size it had before, as the compositor itself reports it
(sway's tree, a KWin script, the X server, the screen the compositor drew), is still mapped, and
is not left fullscreen or maximized.

Each compositor but mutter runs nested in an Xvfb of its own, in a process group of its own, with
its own runtime folder, in the D-Bus session the harness gives the run; mutter runs headless.
"""

import contextlib
import ctypes
import io
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
import uuid

import harness
import mutter
from mutter import HeadlessMutter
from harness import (CLOCK_TEXT, Clockwatch, Screen, Xvfb, program_environment, wait_for,
                     window_tree)

# Where to keep a screenshot of each attempt, if set.
SHOTS = os.environ.get("CLOCKWATCH_E2E_SHOTS")
PR_SET_PDEATHSIG = 1
# The window's colour, and its own title bar's while it is active.
WINDOW_COLOUR = (239, 239, 239)
BAR_COLOUR = (223, 223, 223)
# The shortest run of those colours, in the design's pixels, that is taken for the window's: the
# face's margin below the clock text is longer, a pointer's shading shorter.
LEAST_RUN = 12
# sway's IPC message that subscribes to events.
SWAY_SUBSCRIBE = 2
# The user the wlroots compositors run as when the suite runs as root, which sway refuses.
UNPRIVILEGED = 65534


setUpModule = harness.enable_accessibility


class Server:
    """A compositor in a process group of its own, ended with everything it started."""

    def __init__(self, command, env, log, as_user=None):
        def start():
            if as_user is not None:
                os.setgroups([])
                os.setgid(as_user)
                os.setuid(as_user)
            # Outside the suite's process group, it ends with the suite however that ends (set
            # after the change of user, which clears it).
            ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)

        with open(log, "ab") as output:
            self.process = subprocess.Popen(command, env=env, stdout=output,
                                            stderr=subprocess.STDOUT, start_new_session=True,
                                            preexec_fn=start)

    def close(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                return
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                continue
        # What the leader started and left behind in its group (Xwayland, helpers).
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Window:
    """What the compositor says of the program's window."""

    def __init__(self, size, fullscreen=False, maximized=False, mapped=True, where=None):
        self.size, self.fullscreen, self.maximized, self.mapped = size, fullscreen, maximized, mapped
        self.where = where

    def __repr__(self):
        return (f"{self.size[0]}×{self.size[1]}" + " fullscreen" * self.fullscreen +
                " maximized" * self.maximized + " unmapped" * (not self.mapped) +
                (f" at {self.where}" if self.where else ""))


class OneSizeCase(unittest.TestCase):
    """Runs each attempt on a fresh copy of the program, on one compositor started per case."""

    SCREEN = (1024, 768)
    # Whether the compositor runs nested in an Xvfb of its own, which `xvfb` is.
    NESTED = True

    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-onesize-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.runtime = self.scratch / "runtime"
        self.runtime.mkdir(mode=0o700)
        if self.NESTED:
            self.xvfb = Xvfb("x".join(map(str, self.SCREEN)))
            self.addCleanup(self.xvfb.close)
        self.log = self.scratch / "compositor.log"
        self.scale = 1

    def start_server(self, command, as_user=None, **env):
        server = Server(command, program_environment(DISPLAY=self.xvfb.display,
                                                     XDG_RUNTIME_DIR=str(self.runtime),
                                                     HOME=str(self.scratch), **env),
                        self.log, as_user)
        self.addCleanup(server.close)
        return server

    def wayland_socket(self):
        return wait_for("the Wayland socket", lambda: next(
            (path for path in self.runtime.glob("wayland-*") if not path.name.endswith(".lock")),
            None))

    def start_program(self, xwayland_display=None):
        if xwayland_display:
            program = Clockwatch(xwayland_display, QT_QPA_PLATFORM="xcb")
        else:
            program = Clockwatch(None, QT_QPA_PLATFORM="wayland",
                                 WAYLAND_DISPLAY=str(self.wayland_socket()))
        self.addCleanup(program.close)
        wait_for("the clock text", lambda: CLOCK_TEXT.match(program.label.name))
        return program

    def keys(self, *keys):
        self.xdotool("key", "--delay", "100", *keys)

    def focused_keys(self, *pressed):
        """An attempt: the window is given the focus with a click (`focus`), then keys pressed."""
        def attempt(program):
            self.focus(program)
            self.keys(*pressed)
        return attempt

    def x_window(self, program):
        """The program's X11 window as the X server has it, with the state the window manager
        gave it."""
        def xwininfo(*arguments):
            return subprocess.run(["xwininfo", *arguments], capture_output=True, text=True,
                                  env=program_environment(DISPLAY=program.display),
                                  check=True).stdout

        # Where the window manager reparents it, it is deeper than the root's children.
        window = next((window for window in re.findall(
                           r"^\s+(0x[0-9a-f]+) ", window_tree(program.display), re.M)
                       if program.xprop(window, "_NET_WM_PID").strip().endswith(
                           f"= {program.process.pid}") and
                       "WM_NORMAL_HINTS" in program.xprop(window)), None)
        if window is None:
            return None
        info = xwininfo("-id", window)
        size = tuple(int(re.search(rf"{key}: (\d+)", info).group(1)) for key in ("Width", "Height"))
        state = program.xprop(window, "_NET_WM_STATE")
        where = tuple(int(re.search(rf"Absolute upper-left {axis}: +(-?\d+)", info).group(1))
                      for axis in "XY")
        return Window(size, fullscreen="_NET_WM_STATE_FULLSCREEN" in state,
                      maximized="_NET_WM_STATE_MAXIMIZED" in state,
                      mapped="IsViewable" in info, where=where)

    def xdotool(self, *actions):
        subprocess.run(["xdotool", *actions], env=program_environment(DISPLAY=self.xvfb.display),
                       check=True)

    def drag(self, x, y, dx, dy, button="1", modifier=None):
        """Presses at x, y (the X screen's pixels), moves by dx, dy in steps, and lets go."""
        steps = [step for i in range(1, 6) for step in
                 ("mousemove", str(x + dx * i // 5), str(y + dy * i // 5), "sleep", "0.1")]
        self.xdotool("mousemove", str(x), str(y), "sleep", "0.3",
                     *(["keydown", modifier] if modifier else []), "mousedown", button,
                     "mousemove", str(x + 3), str(y + 3), "sleep", "0.3", *steps,
                     "mouseup", button, *(["keyup", modifier] if modifier else []))
        self.xdotool("mousemove", str(self.SCREEN[0] - 1), str(self.SCREEN[1] - 1))

    def drag_window(self, across, down, **how):
        """An attempt that drags from a point of the window, as fractions of its size, outwards,
        where `window()` gives the window's top left in the X screen's pixels."""
        def attempt(program):
            window = self.window(program)
            self.drag(round(window.where[0] + window.size[0] * self.scale * across),
                      round(window.where[1] + window.size[1] * self.scale * down), 60, 45, **how)
        return attempt

    def settle(self, program):
        """Two ticks of the program's clock: the program has handled what the compositor sent
        after the attempt, and has had a whole second of its own to answer it."""
        for _ in range(2):
            try:
                shown = program.label.name
                wait_for("a tick", lambda: program.process.poll() is not None or
                         program.label.name != shown)
            except Exception:
                if program.process.poll() is None:
                    raise
            self.assertIsNone(program.process.poll(), "the program ended")

    def screenshot(self, name):
        if SHOTS:
            pathlib.Path(SHOTS).mkdir(parents=True, exist_ok=True)
            subprocess.run(["import", "-window", "root",
                            str(pathlib.Path(SHOTS) / f"{self.id().split('.', 1)[1]}-{name}.png")],
                           env=program_environment(DISPLAY=self.xvfb.display), check=True)

    def try_attempts(self, attempts, window, xwayland_display=None, expected_width=None):
        """Runs each attempt on a new copy of the program: `window(program)` reads what the
        compositor says of its window."""
        for name, attempt in attempts:
            with self.subTest(name):
                program = self.start_program(xwayland_display)
                try:
                    self.check_attempt(name, attempt, window, program, expected_width)
                finally:
                    # A window left fullscreen would cover the next attempt's.
                    program.close()

    def check_attempt(self, name, attempt, window, program, expected_width):
        # Mapped, and drawn whole where the compositor's screen is read.
        seen = [None]

        def shown():
            seen.append(window(program))
            found = seen[-1]
            return found and found.mapped and found.size[0] == (expected_width or found.size[0]) \
                and found
        try:
            before = wait_for("the window on the compositor", shown, ended=program.ended)
        except AssertionError as error:
            raise AssertionError(f"{error}; last seen there: {seen[-1] or 'none'}") from None
        self.assertFalse(before.fullscreen or before.maximized, before)
        attempt(program)
        self.settle(program)
        # The compositor takes the program's answer in its own time: on a loaded machine, later
        # than the program's two ticks. (That the program answers at once the window tests hold.)
        with contextlib.suppress(AssertionError):
            wait_for("the window back as it was", lambda: program.process.poll() is not None or (
                (found := window(program)) and found.size == before.size and found.mapped and
                not found.fullscreen and not found.maximized))
        after = window(program)
        self.screenshot(re.sub(r"\W+", "-", name))
        print(f"{self.id().split('.', 1)[1]}: {name}: {before} -> {after}", file=sys.stderr)
        self.assertIsNotNone(after, "the window is gone")
        self.assertIsNone(program.process.poll(), "the program ended")
        self.assertEqual(after.size, before.size, f"{before} -> {after}")
        self.assertTrue(after.mapped, after)
        self.assertFalse(after.fullscreen, after)
        self.assertFalse(after.maximized, after)


class SwayTest(OneSizeCase):
    """sway's commands (those its keys as shipped run) and the pointer on a floating window's
    border; nested in the Xvfb through wlroots' X11 backend."""

    CONFIG = """
output * bg #204060 solid_color
xwayland force
default_border normal 2
"""

    def setUp(self):
        super().setUp()
        user = UNPRIVILEGED if os.getuid() == 0 else None
        if user is not None:
            for path in (self.scratch, self.runtime):
                os.chown(path, user, user)
        config = self.scratch / "sway.config"
        config.write_text(self.CONFIG)
        self.start_server(["sway", "--config", str(config)], as_user=user, WLR_BACKENDS="x11",
                          WLR_RENDERER="pixman", WLR_X11_OUTPUTS="1")
        self.wayland_socket()
        self.ipc = wait_for("sway's socket", lambda: next(self.runtime.glob("sway-ipc.*"), None))

    def swaymsg(self, *arguments, refused=None):
        """sway's reply; where sway refuses, `refused` is given what it said, or it is an error."""
        result = subprocess.run(["swaymsg", "--socket", str(self.ipc), *arguments],
                                capture_output=True, text=True)
        if result.returncode != 0:
            said = (result.stdout + result.stderr).strip()
            if refused is None:
                raise AssertionError(f"swaymsg {' '.join(arguments)}: {said}")
            refused(said)
            return None
        return json.loads(result.stdout)

    def command(self, program, command):
        replies = self.swaymsg(f"[pid={program.process.pid}] {command}")
        self.assertTrue(all(reply["success"] for reply in replies), replies)

    def node(self, program):
        def walk(node):
            if node.get("pid") == program.process.pid:
                yield node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                yield from walk(child)

        return next(walk(self.swaymsg("-t", "get_tree")), None)

    def window(self, program):
        node = self.node(program)
        if node is None:
            return None
        size = node["geometry"]["width"], node["geometry"]["height"]
        if program.display:
            size = self.x_window(program).size
        return Window(size, fullscreen=node["fullscreen_mode"] != 0, mapped=node["visible"],
                      where=f"{node['type']} {node['rect']}")

    def set_scale(self, scale):
        # While it still draws at the last scale, sway may refuse to change the output: it is
        # asked again, and the refusal printed.
        def refused(said):
            print(f"{self.id()}: sway refused `output * scale {scale}`: {said}", file=sys.stderr)
        wait_for(f"sway's output at scale {scale}",
                 lambda: self.swaymsg(f"output * scale {scale}", refused=refused))
        # sway answers before it has drawn at the new scale, and where it cannot (with no shared
        # memory for its buffers) it keeps the old one.
        wait_for(f"sway to draw at scale {scale}", lambda: all(
            output["scale"] == scale for output in self.swaymsg("-t", "get_outputs")))
        self.scale = scale

    def on_screen(self, x, y):
        """A point of the output in the X screen's pixels."""
        return round(x * self.scale), round(y * self.scale)

    def drag_corner(self, program):
        """Drags the bottom right corner of the window's border outwards."""
        rect = self.node(program)["rect"]
        x, y = self.on_screen(rect["x"] + rect["width"] - 1, rect["y"] + rect["height"] - 1)
        self.drag(x, y, 60, 45)

    def heard(self, change, action):
        """An attempt that sway is seen to take: while `action` runs, a subscriber to sway's
        events (of windows, and of its binding modes) waits for one of `change`."""
        def message(connection, kind, payload):
            connection.sendall(struct.pack("=6sII", b"i3-ipc", len(payload), kind) + payload)

        def receive(connection):
            header = connection.recv(14, socket.MSG_WAITALL)
            _, length, kind = struct.unpack("=6sII", header)
            return kind, json.loads(connection.recv(length, socket.MSG_WAITALL))

        def attempt(program):
            with socket.socket(socket.AF_UNIX) as connection:
                connection.connect(str(self.ipc))
                message(connection, SWAY_SUBSCRIBE, b'["window", "mode"]')
                self.assertTrue(receive(connection)[1]["success"])
                action(program)
                connection.settimeout(harness.TIMEOUT)
                while receive(connection)[1].get("change") != change:
                    pass
        return attempt

    def attempts(self):
        def command(text):
            return lambda program: self.command(program, text)

        # The commands that sway's keys for fullscreen, tiling and resizing run (the keys pressed
        # through wlroots' X11 output reach sway here only while that window has the X server's
        # focus, which a fresh X server does not reliably give it).
        return [
            ("fullscreen enable", self.heard("fullscreen_mode", command("fullscreen enable"))),
            ("fullscreen toggle", self.heard("fullscreen_mode", command("fullscreen toggle"))),
            ("floating toggle", self.heard("floating", command("floating toggle"))),
            ("resize grow width 20 px", command("resize grow width 20 px")),
            ("resize set 400 300", command("resize set 400 300")),
            ("drag of the border's corner", self.drag_corner),
        ]

    def test_native_at_scales_1_1_5_and_2(self):
        for scale in (1, 1.5, 2):
            with self.subTest(scale=scale):
                self.set_scale(scale)
                self.try_attempts(self.attempts(), self.window, expected_width=196)

    def test_xwayland(self):
        display_file = self.scratch / "display"
        # sway's Xwayland lets in only sway's user: the program's user is let in too, once
        # Xwayland has started (a while, on a loaded machine).
        reporter = self.scratch / "report-display"
        reporter.write_text(
            "#!/bin/sh\nfor attempt in $(seq 300); do\n"
            f"  xhost +si:localuser:$(id -un {os.getuid()}) && "
            f'echo "$DISPLAY" > {display_file} && exit\n'
            "  sleep 0.1\ndone\n")
        reporter.chmod(0o755)
        said = self.scratch / "report-display.log"
        self.swaymsg(f"exec {reporter} > {said} 2>&1")
        try:
            display = wait_for("the XWayland display", lambda: display_file.exists() and
                               display_file.read_text().strip())
        except AssertionError:
            raise AssertionError("no XWayland display: " + (
                said.read_text(errors="replace")[-500:] if said.exists() else "nothing said") +
                "\n" + self.log.read_text(errors="replace")[-2000:]) from None
        # Tiled, an X11 window takes the size sway gives it: X11 leaves the last word on a managed
        # window's size to the window manager, and sway answers every request of a tiled window
        # with the tile's size. Natively, sway lets the window keep its own.
        untiled = [(name, attempt) for name, attempt in self.attempts()
                   if name != "floating toggle"]
        self.try_attempts(untiled, self.window, xwayland_display=display, expected_width=196)


class KWinTest(OneSizeCase):
    """KWin nested in the Xvfb, with its scripting (over D-Bus) to ask for fullscreen, maximize
    and another size, and to read the window's geometry; its maximize key, and Meta with the
    right button dragged, which resizes a window. The binary is run from a copy without its file
    capability, which a process may not gain here."""

    SCRIPT_MARK = "clockwatch-e2e"

    def start_kwin(self, scale):
        binary = self.scratch / "kwin_wayland"
        shutil.copy(shutil.which("kwin_wayland"), binary)
        display_file = self.scratch / "display"
        reporter = self.scratch / "report-display"
        # KWin ends with the program it starts, which it starts outside its own process group:
        # the program lasts while KWin's socket does (or the folder that holds it).
        reporter.write_text(f'#!/bin/sh\necho "$DISPLAY" > {display_file}\n'
                            f'while [ -S {self.runtime}/wayland-kwin ]; do sleep 1; done\n')
        reporter.chmod(0o755)
        # KWin's window is `scale` times the size asked for: it fills the X screen.
        self.start_server([str(binary), "--x11-display", self.xvfb.display, "--socket",
                           "wayland-kwin", "--width", str(round(self.SCREEN[0] / scale)),
                           "--height", str(round(self.SCREEN[1] / scale)), "--scale", str(scale),
                           "--xwayland",
                           "--no-lockscreen", str(reporter)],
                          KWIN_COMPOSE="Q", QT_LOGGING_RULES="kwin_scripting.debug=true",
                          XDG_CONFIG_HOME=str(self.scratch / "config"))
        self.wayland_socket()
        self.xwayland_display = wait_for("the XWayland display", lambda: display_file.exists()
                                         and display_file.read_text().strip())
        wait_for("KWin's scripting", lambda: self.run_script("print('ready');") is not None)
        # KWin 5 lays windows out in units of `scale` pixels; KWin 6's nested output keeps a
        # scale of 1 whatever is asked.
        layout = json.loads(self.run_script("mark(JSON.stringify(workspace.virtualScreenSize));")[0])
        self.scale = self.SCREEN[0] / layout["width"]
        print(f"{self.id()}: KWin's output {layout['width']}×{layout['height']} at scale "
              f"{self.scale:g}", file=sys.stderr)

    def run_script(self, body):
        """Runs a KWin script; returns what it printed on the lines it marked."""
        token = uuid.uuid4().hex
        script = self.scratch / f"{token}.js"
        script.write_text(
            f"function mark(text) {{ print('{self.SCRIPT_MARK} {token} ' + text); }}\n"
            "const windows = workspace.windowList ? workspace.windowList() : "
            "workspace.clientList();\n" + body + "\nmark('end');\n")

        def call(method, *arguments):
            return subprocess.run(["dbus-send", "--session", "--print-reply",
                                   "--dest=org.kde.KWin", "/Scripting",
                                   f"org.kde.kwin.Scripting.{method}", *arguments],
                                  capture_output=True, text=True)

        if call("loadScript", f"string:{script}", f"string:{token}").returncode != 0:
            return None
        call("start")
        try:
            lines = wait_for("the script's output", lambda: (
                found := re.findall(rf"{self.SCRIPT_MARK} {token} (.*)",
                                    self.log.read_text(errors="replace"))) and
                found[-1] == "end" and found)
        finally:
            call("unloadScript", f"string:{token}")
        return lines[:-1]

    def on_window(self, program, body):
        return self.run_script(f"for (const w of windows) if (w.pid === {program.process.pid}) "
                               f"{{ {body} }}")

    def window(self, program):
        lines = self.on_window(program, "mark(JSON.stringify({frame: w.frameGeometry, "
                                        "full: w.fullScreen, minimized: w.minimized}));")
        if not lines:
            return None
        state = json.loads(lines[0])
        frame = state["frame"]
        return Window((frame["width"], frame["height"]), fullscreen=state["full"],
                      mapped=not state["minimized"], where=(frame["x"], frame["y"]))

    def attempts(self):
        def on_screen(program, across, down):
            """A point of the window's frame, as fractions of its size, in the X screen's
            pixels."""
            window = self.window(program)
            return (round((window.where[0] + window.size[0] * across) * self.scale),
                    round((window.where[1] + window.size[1] * down) * self.scale))

        def meta_drag(program):
            self.drag(*on_screen(program, 0.5, 0.5), 80, 60, button="3", modifier="super")

        def corner_drag(program):
            x, y = on_screen(program, 1, 1)
            # Just outside the corner, where KWin's frame takes the pointer to resize.
            self.drag(x + 2, y + 2, 60, 45)

        return [
            ("fullScreen = true", lambda p: self.on_window(p, "w.fullScreen = true;")),
            ("setMaximize(true, true)", lambda p: self.on_window(p, "w.setMaximize(true, true);")),
            ("frameGeometry 400 × 300", lambda p: self.on_window(
                p, "w.frameGeometry = {x: w.frameGeometry.x, y: w.frameGeometry.y, width: 400, "
                   "height: 300};")),
            ("Meta+PgUp", lambda p: self.keys("super+Prior")),
            ("Meta and the right button dragged", meta_drag),
            ("drag of the bottom right corner", corner_drag),
        ]

    def test_native_at_scale_1(self):
        self.start_kwin(1)
        self.try_attempts(self.attempts(), self.window)

    def test_native_at_scale_1_5(self):
        self.start_kwin(1.5)
        self.try_attempts(self.attempts(), self.window)

    def test_native_at_scale_2(self):
        self.start_kwin(2)
        self.try_attempts(self.attempts(), self.window)

    def test_xwayland(self):
        self.start_kwin(1)
        self.try_attempts(self.attempts(), self.window, xwayland_display=self.xwayland_display)


def drawn_window(screen, output, scale):
    """(top left, size) of the program's window as the compositor drew it inside `output`, or
    None: the box around the runs of the window's colours (its face and its own title bar,
    active or not) long enough not to be a pointer's or a stray pixel's, with the outline drawn
    around them, `scale` pixels wide."""
    stride = 3 * screen.width
    # Grey, so that a run of their bytes that begins within a pixel holds whole pixels of them.
    runs = re.compile(b"(?:" + b"|".join(re.escape(bytes(colour))
                                         for colour in (WINDOW_COLOUR, BAR_COLOUR)) + b")+")
    least = LEAST_RUN * scale
    left, right, rows = output[0], -1, []
    for y in range(output[1]):
        for run in runs.finditer(screen.raw, y * stride, y * stride + 3 * output[0]):
            begin, end = -(-(run.start() - y * stride) // 3), (run.end() - y * stride) // 3
            if end - begin >= least:
                if not rows or rows[-1] != y:
                    rows.append(y)
                left, right = min(left, begin), max(right, end - 1)
    if not rows:
        return None
    return (left - scale, rows[0] - scale), (right - left + 1 + 2 * scale,
                                             rows[-1] - rows[0] + 1 + 2 * scale)


class WestonTest(OneSizeCase):
    """weston's desktop shell, whose keys maximize (Super+Shift+M) and make fullscreen
    (Super+Shift+F) the active window, and whose Super with the right button dragged resizes it;
    the program draws its own title bar there. Sizes are read off the screen weston drew. On
    weston 10 with Qt 6.4 the maximized window comes back as a new window, wherever weston places
    it."""

    # Room at twice the scale for the window wherever weston places it.
    SCREEN = (1280, 960)
    OUTPUT = (1200, 900)

    def start_weston(self, scale=1, xwayland=False):
        config = self.scratch / "weston.ini"
        config.write_text("[core]\nidle-time=0\n" + ("xwayland=true\n" if xwayland else "") +
                          "[shell]\npanel-position=none\nbackground-image=\n"
                          "background-color=0xff204060\nanimation=none\nclose-animation=none\n"
                          "startup-animation=none\nfocus-animation=none\n")
        # weston takes the output's size in its own units, which `scale` pixels make.
        self.start_server(["weston", "--backend=x11-backend.so", f"--width={self.OUTPUT[0] // scale}",
                           f"--height={self.OUTPUT[1] // scale}", f"--scale={scale}",
                           "--socket=wayland-weston", f"--config={config}",
                           *(["--xwayland"] if xwayland else [])])
        self.wayland_socket()
        self.scale = scale
        if xwayland:
            return wait_for("weston's XWayland display", lambda: (found := re.search(
                r"xserver listening on display (:\d+)", self.log.read_text(errors="replace")))
                and found.group(1))

    def window(self, program):
        if program.display:
            return self.x_window(program)
        # Weston draws the pointer where it last saw it on its output: it waits at the output's
        # far corner, from where its image lies outside. The screen is read until weston has drawn
        # it there, when two readings agree.
        self.xdotool("mousemove", str(self.OUTPUT[0] - 1), str(self.OUTPUT[1] - 1))
        readings = [None]

        def steady():
            readings.append(drawn_window(Screen(self.xvfb.display), self.OUTPUT, self.scale))
            return readings[-1] == readings[-2]

        wait_for("a steady screen", steady)
        if readings[-1] is None:
            return None
        where, size = readings[-1]
        # A fullscreen window stands on black, where the background was.
        corner = Screen(self.xvfb.display).pixel(self.OUTPUT[0] - 1, 0)
        return Window(tuple(length // self.scale for length in size),
                      fullscreen=corner == (0, 0, 0), where=where)

    def focus(self, program):
        where = self.window(program).where
        self.xdotool("mousemove", str(where[0] + 60), str(where[1] + 60), "sleep", "0.3",
                     "click", "1")

    def attempts(self):
        keys = self.focused_keys
        return [
            ("Super+Shift+M", keys("super+shift+m")),
            ("Super+Shift+F", keys("super+shift+f")),
            ("Super and the right button dragged", self.drag_window(0.3, 0.4, button="3", modifier="super")),
            ("drag of the bottom right corner", self.drag_window(1, 1)),
        ]

    def test_native_at_scale_1(self):
        self.start_weston()
        self.try_attempts(self.attempts(), self.window, expected_width=198)

    def test_native_at_scale_2(self):
        self.start_weston(scale=2)
        self.try_attempts(self.attempts(), self.window, expected_width=198)

    def test_xwayland(self):
        display = self.start_weston(xwayland=True)
        self.try_attempts(self.attempts(), self.window, xwayland_display=display,
                          expected_width=196)


class MutterTest(OneSizeCase):
    """GNOME's mutter, as a GNOME user asks it: Super+Up maximizes, Alt+F8 and the arrows resize,
    Super with the middle button dragged resizes, a key of the user's own makes fullscreen (GNOME
    binds none), and on the title bar mutter draws round an X11 window a double-click maximizes,
    as does a middle-click where the user has chosen so. Mutter runs headless (from 49 on it has
    no nested mode): its screen is read through its screen cast, and the keys and the pointer
    reach it through its remote desktop session. The native window's size is read off the screen
    (its place and state are mutter's alone); the X11 window's, with its state, off Xwayland."""

    NESTED = False
    # A monitor that mutter offers scales 1, 1.5 and 2 for: each divides it into whole logical
    # pixels, and leaves a logical screen of at least the 800 × 600 that mutter asks of one.
    SCREEN = (1800, 1200)
    SETTINGS = {
        "org/gnome/desktop/wm/keybindings": {"toggle-fullscreen": "['<Super>f']"},
        "org/gnome/desktop/wm/preferences": {"action-middle-click-titlebar": "'toggle-maximize'"},
    }
    # What GNOME's settings turn on for a fractional scale.
    FRACTIONAL = {"org/gnome/mutter": {"experimental-features": "['scale-monitor-framebuffer']"}}

    def start_mutter(self, scale=1, x11=False):
        settings = dict(self.SETTINGS, **(self.FRACTIONAL if scale != int(scale) else {}))
        self.mutter = HeadlessMutter(self.runtime, self.SCREEN, x11=x11, settings=settings,
                                     scale=scale)
        self.addCleanup(self.mutter.close)
        # X11 clients of the harness's own (xwininfo, xprop) and the program need Xwayland's
        # authority.
        if x11:
            self.enterContext(unittest.mock.patch.dict(os.environ,
                                                       XAUTHORITY=self.mutter.x_authority))
        self.scale = self.mutter.scale
        # The pointer waits at the screen's far corner, away from where mutter places windows.
        self.xdotool("mousemove", str(self.SCREEN[0] - 1), str(self.SCREEN[1] - 1))

    def xdotool(self, *actions):
        self.mutter.drive(*actions)

    def screenshot(self, name):
        if SHOTS:
            pathlib.Path(SHOTS).mkdir(parents=True, exist_ok=True)
            frame = self.mutter.screen()
            subprocess.run(["convert", "-size", f"{frame.width}x{frame.height}", "-depth", "8",
                            "rgb:-", str(pathlib.Path(SHOTS) /
                                         f"{self.id().split('.', 1)[1]}-{name}.png")],
                           input=frame.raw, check=True)

    def window(self, program):
        if program.display:
            return self.x_window(program)
        readings = [None]

        def steady():
            readings.append(drawn_window(self.mutter.screen(), self.SCREEN, self.scale))
            return readings[-1] == readings[-2]

        wait_for("a steady screen", steady)
        if readings[-1] is None:
            return None
        where, size = readings[-1]
        return Window(tuple(round(length / self.scale) for length in size), where=where)

    def on_screen(self, program, across, down):
        """A point of the window, as fractions of its size, in the screen's pixels: the native
        window's size is in its own, `scale` of them apiece; at a whole scale, Xwayland's pixels
        are the screen's."""
        window = self.window(program)
        scale = 1 if program.display else self.scale
        return (round(window.where[0] + window.size[0] * scale * across),
                round(window.where[1] + window.size[1] * scale * down))

    def focus(self, program):
        x, y = self.on_screen(program, 0.5, 0.7)
        self.xdotool("mousemove", str(x), str(y), "sleep", "0.3", "click", "1")

    def attempts(self):
        keys = self.focused_keys
        def super_middle_drag(program):
            self.drag(*self.on_screen(program, 0.5, 0.7), 60, 45, button="2", modifier="super")

        def corner_drag(program):
            x, y = self.on_screen(program, 1, 1)
            # Just outside the corner, where mutter's frame takes the pointer to resize.
            self.drag(x + 2, y + 2, 60, 45)

        return [
            ("Super+Up", keys("super+Up")),
            ("Super+F", keys("super+f")),
            ("Alt+F8 and the arrows", keys("alt+F8", "Right", "Right", "Down", "Down", "Return")),
            ("Super and the middle button dragged", super_middle_drag),
            ("drag of the bottom right corner", corner_drag),
        ]

    def title_bar_attempts(self):
        """On the title bar mutter draws round an X11 window, above its top edge."""
        def click(*how):
            def attempt(program):
                x, y = self.on_screen(program, 0.5, 0)
                self.xdotool("mousemove", str(x), str(y - 15 * self.scale), "sleep", "0.3",
                             "click", *how)
            return attempt

        return [("double-click on the title bar", click("--repeat", "2", "--delay", "80", "1")),
                ("middle-click on the title bar", click("2"))]

    def test_keys_reach_mutter(self):
        """Mutter takes the keys sent: Alt+F7 and the arrows move the window."""
        self.start_mutter()
        program = self.start_program()
        before = wait_for("the window on the screen", lambda: self.window(program))
        self.focus(program)
        self.keys("alt+F7", *["Right"] * 5, "Return")
        wait_for("the window to move", lambda: (
            now := self.window(program)) and now.where[0] > before.where[0])

    def test_an_xwayland_that_answers_no_client_is_started_once_more(self):
        """Where mutter's Xwayland answers no X client (here the first mutter's is taken for one
        that does not), the case goes on with a new mutter's, and says so."""
        answers = mutter.display_accepts_clients
        silent = []

        def first_silent(display, said=None, **env):
            silent[:] = silent or [env["XAUTHORITY"]]
            if env["XAUTHORITY"] != silent[0]:
                return answers(display, said, **env)
            said.append("taken for silent")
            return False
        printed = io.StringIO()
        with unittest.mock.patch.object(mutter, "display_accepts_clients", first_silent), \
                contextlib.redirect_stderr(printed):
            self.start_mutter(x11=True)
        self.assertEqual(printed.getvalue().count("mutter is started once more"), 1,
                         printed.getvalue())
        # With what the harness's own client met.
        self.assertIn("(taken for silent)", printed.getvalue())
        self.mutter.x11_program().close()

    def test_native_at_scales_1_and_2(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                self.start_mutter(scale)
                self.try_attempts(self.attempts(), self.window, expected_width=198)
                self.mutter.close()

    def test_native_at_scale_1_5(self):
        self.start_mutter(1.5)
        self.try_attempts(self.attempts(), self.window, expected_width=198)

    def test_xwayland_at_scales_1_and_2(self):
        """At a whole scale mutter gives X11 clients the monitor's own pixels, and nothing tells
        the program another scale there: its window is drawn at its own scale 1. (A fractional
        scale lays X11 windows out in logical pixels, which this reading of the screen does not
        follow; the native window is tried at 1.5.)"""
        for scale in (1, 2):
            with self.subTest(scale=scale):
                self.start_mutter(scale, x11=True)
                self.try_attempts(self.attempts() + self.title_bar_attempts(), self.window,
                                  xwayland_display=self.mutter.x_display, expected_width=196)
                self.mutter.close()


if __name__ == "__main__":
    harness.main()
