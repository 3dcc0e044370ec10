"""The program as a native Wayland client: under a headless Weston, nested in an Xvfb under Weston,
and under a headless GNOME mutter, where it draws its own title bar."""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import pyatspi

import harness
from harness import (
    CLOCK_TEXT, DESKTOP_ENTRY, Clockwatch, Process, Screen, Xvfb, asan_options,
    descendants, program_environment, wait_for)
from mutter import HeadlessMutter

setUpModule = harness.enable_accessibility


class WaylandTest(unittest.TestCase):
    """The same program as a native Wayland client, under a headless Weston."""

    def setUp(self):
        runtime = tempfile.mkdtemp(prefix="clockwatch-wayland-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        os.chmod(runtime, 0o700)
        self.env = {"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "wayland-clockwatch"}
        weston = Process("weston", ["weston", "--backend=headless-backend.so",
                                    "--socket=wayland-clockwatch", "--idle-time=0", "--no-config"],
                         env=program_environment(**self.env), stdout=subprocess.DEVNULL)
        self.addCleanup(weston.close)
        socket = pathlib.Path(runtime) / "wayland-clockwatch"
        wait_for("the Wayland socket", socket.exists, ended=weston.ended)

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


def near(colour, expected, tolerance):
    return max(abs(a - b) for a, b in zip(colour, expected)) <= tolerance


def window_on(screen):
    """(left, top, width) of the one window on a dark screen: the first row of light pixels
    across most of its width, and its edges 10 rows below."""
    light = lambda x, y: sum(screen.pixel(x, y)) > 600
    for top in range(screen.height - 10):
        run = 0
        for x in range(screen.width):
            run = run + 1 if light(x, top) else 0
            if run == 150:
                left = x
                while left > 0 and light(left - 1, top + 10):
                    left -= 1
                right = left
                while right + 1 < screen.width and light(right + 1, top + 10):
                    right += 1
                return left, top, right - left + 1
    return None


def settled(what, read):
    """What `read` gives once it has stayed the same for a second: mutter animates a window that
    comes up, and the change of its frame when it becomes inactive, and its animations end within
    their time, however slowly they are drawn."""
    since = []

    def agreed():
        value = read()
        if value is None or not since or since[0][1][0] != value[0]:
            since[:] = [(time.monotonic(), value)] if value is not None else []
            return None
        return time.monotonic() - since[0][0] >= 1.0 and value
    return wait_for(what, agreed)


def settled_window(screen):
    """The screen that `screen` reads and its one window, once it has settled."""
    def read():
        shot = screen()
        found = window_on(shot)
        return None if found is None else (found, shot)
    found, shot = settled("the window to settle", read)
    return shot, found


class Bar:
    """A title bar as read off the screen at (left, top), `width` wide: the colour of each of its
    rows down to the line beneath it (read 40 px in, clear of the corners and the title), the
    line, the title's darkest colour, and the close box's × (its size and where its middle is,
    from the bar's right edge and top)."""

    def __init__(self, screen, left, top, width):
        column = [screen.pixel(left + 40, top + i) for i in range(80)]
        self.bar_height = next(i for i in range(3, 79) if sum(column[i]) < sum(column[i - 1]) - 30)
        self.rows = column[:self.bar_height]
        self.line = column[self.bar_height]
        middle = self.rows[self.bar_height // 2]
        ink = [(x, y, screen.pixel(x, y)) for y in range(top, top + self.bar_height)
               for x in range(left + 40, left + width - 40)
               if sum(middle) - sum(screen.pixel(x, y)) > 60]
        self.title = min((colour for _, _, colour in ink), key=sum) if ink else None
        # Below the rounded corner, which shows what is behind the window.
        cross = [(x, y) for y in range(top + 6, top + self.bar_height - 2)
                 for x in range(left + width - 40, left + width - 4)
                 if sum(self.rows[y - top]) - sum(screen.pixel(x, y)) > 60]
        xs, ys = [x for x, _ in cross], [y for _, y in cross]
        self.cross = (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if cross else None
        if cross:
            self.cross_from_right = left + width - (min(xs) + max(xs) + 1) // 2
            self.cross_from_top = (min(ys) + max(ys) + 1) // 2 - top


class MutterFrame:
    """What mutter draws round an X11 window, read off its pixels: the bar, active and inactive,
    and the close box under the pointer. The program's own bar must look the same."""

    @classmethod
    def read(cls, size):
        runtime = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-frame-"))
        os.chmod(runtime, 0o700)
        compositor = None
        programs = []
        try:
            compositor = HeadlessMutter(runtime, size, x11=True)
            pointer = compositor.drive
            pointer("mousemove", str(size[0] - 2), str(size[1] - 2))
            programs.append(compositor.x11_program())
            frame = cls()
            screen, (left, top, width) = settled_window(compositor.screen)
            bar = Bar(screen, left, top, width)
            frame.bar_height, frame.rows, frame.line = bar.bar_height, bar.rows, bar.line
            frame.title, frame.cross = bar.title, bar.cross
            frame.cross_from_right, frame.cross_from_top = bar.cross_from_right, bar.cross_from_top
            # Under the pointer: the round highlight's colour, and its width across the middle.
            cx, cy = left + width - bar.cross_from_right, top + bar.cross_from_top
            pointer("mousemove", str(cx - 30), str(cy), "sleep", "0.3", "mousemove", str(cx),
                    str(cy))
            lit = wait_for("mutter's close box to light up", lambda: (
                shot := compositor.screen()) and not near(
                    shot.pixel(cx - 7, cy), bar.rows[bar.cross_from_top], 3) and shot)
            frame.hover = lit.pixel(cx - 7, cy)
            edge = cx - 7
            while not near(lit.pixel(edge - 1, cy), bar.rows[bar.cross_from_top], 6):
                edge -= 1
            frame.close_target = 2 * (cx - edge)
            frame.close_left = width - bar.cross_from_right - frame.close_target // 2
            pointer("mousemove", str(size[0] - 2), str(size[1] - 2))
            # Another window active: this one's bar is the inactive one.
            programs.append(compositor.x11_program())
            def inactive_column():
                shot = compositor.screen()
                column = [shot.pixel(left + 40, top + i) for i in range(bar.bar_height + 1)]
                return None if column[2] == bar.rows[2] else (column, shot)
            _, inactive = settled("mutter's inactive frame", inactive_column)
            dim = Bar(inactive, left, top, width)
            frame.inactive_rows, frame.inactive_line = dim.rows, dim.line
            frame.inactive_title = dim.title
            return frame
        finally:
            for program in programs:
                program.close()
            if compositor is not None:
                compositor.close()
            shutil.rmtree(runtime, ignore_errors=True)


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
    # The bar is as wide as the window inside its outline, with 8 px rounded corners. The rest of
    # what it must look like is read off the frame mutter itself draws round an X11 window.
    WIDTH = 196
    CORNER = 8
    # Below this (the darkest channel of the title), the title is drawn in full; above, dimmed.
    DIMMED = 90
    WESTON_BACKGROUND = 0x204060

    @classmethod
    def setUpClass(cls):
        cls.frame = MutterFrame.read(cls.SCREEN)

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
        compositor = Process(command[0], command,
                             env=program_environment(DISPLAY=self.xvfb.display, **self.env, **env),
                             stdout=subprocess.DEVNULL)
        self.addCleanup(compositor.close)
        wait_for("the Wayland socket", (self.runtime / "wayland-clockwatch").exists,
                 ended=compositor.ended)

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
        self.mutter = HeadlessMutter(self.runtime, self.SCREEN)
        self.addCleanup(self.mutter.close)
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

    def find_bar(self, screen, avoid=None, active=True):
        """The top left of a title bar drawn whole, active or not, other than the one at `avoid`,
        or None: a line as wide as the window beneath a bar of the frame's height, of the
        frame's colours from edge to edge below the corners."""
        width, height, corner = (self.scale * length
                                 for length in (self.WIDTH, self.frame.bar_height, self.CORNER))
        line = self.frame.line if active else self.frame.inactive_line
        start = screen.first_run_of(line, width - 2 * corner,
                                    skip=None if avoid is None else
                                    (avoid[0], avoid[1] + height, width, self.scale))
        if start is None:
            return None
        x, row = start
        while x > 0 and screen.pixel(x - 1, row) == line:
            x -= 1
        run = 0
        while screen.pixel(x + run, row) == line:
            run += 1
        y = row - height
        whole = run == width and y >= 0 and all(
            self.is_bar(screen.pixel(x + 1, y + i), i, active) for i in range(corner, height))
        return (x, y) if whole else None

    def is_bar(self, colour, row, active=True):
        """Whether `colour` is the bar's in its row `row` (counted in the design's pixels)."""
        expected = (self.frame.rows[min(row // self.scale, len(self.frame.rows) - 1)] if active
                    else self.frame.inactive_rows[min(row // self.scale,
                                                      len(self.frame.inactive_rows) - 1)])
        return near(colour, expected, 3)

    def title_bar(self, avoid=None):
        return wait_for("the window's own title bar", lambda: self.find_bar(self.screen(), avoid))

    def title_ink(self, screen, x, y, active=True):
        """The title's pixels (those not of the bar between the icon and the close box)."""
        clear = self.scale * (self.WIDTH - self.frame.close_left)
        return [(column, row, screen.pixel(column, row))
                for row in range(y, y + self.scale * self.frame.bar_height)
                for column in range(x + clear, x + self.scale * self.WIDTH - clear)
                if not self.is_bar(screen.pixel(column, row), row - y, active)]

    def close_box(self, x, y):
        """The middle of the close box's × of the bar at (x, y)."""
        return (x + self.scale * (self.WIDTH - self.frame.cross_from_right),
                y + self.scale * self.frame.cross_from_top)

    def pointer(self, *actions):
        if self.mutter:
            self.mutter.drive(*actions)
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
        self.assertFalse(self.is_bar(screen.pixel(x, y), 0), "a square corner")
        ink = self.title_ink(screen, x, y)
        self.assertTrue(ink, "no title")
        blocks = {(x + (column - x) // 2 * 2, y + (row - y) // 2 * 2) for column, row, _ in ink}
        self.assertTrue(any(len({screen.pixel(bx + i, by + j) for i in (0, 1) for j in (0, 1)}) > 1
                            for bx, by in blocks), "a magnified title")
        self.pointer("mousemove", str(x + 80), str(y + self.frame.bar_height), "sleep", "0.3",
                     "click", "--repeat", "2", "--delay", "80", "1")
        self.wait_for_ticks(program, 2)
        self.rest_pointer()
        self.assertEqual(self.title_bar(), (x, y))
        box = self.close_box(x, y)
        self.pointer("mousemove", str(box[0] - 60), str(box[1]), "sleep", "0.3", "mousemove",
                     *map(str, box), "sleep", "0.3", "click", "1")
        self.assertEqual(program.wait_for_end(), 0)

    def test_an_inherited_connection_asks_its_own_compositor(self):
        """Started with its connection to the compositor already open (WAYLAND_SOCKET), as
        compositors and some launchers start programs, the program asks that compositor whether
        it draws title bars, not the one WAYLAND_DISPLAY names (here none at all, which would
        leave the bar to Qt's, with its maximize button)."""
        self.start_weston()
        self.rest_pointer()
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(str(self.runtime / "wayland-clockwatch"))
        with connection:
            program = Clockwatch(None, pass_fds=(connection.fileno(),), QT_QPA_PLATFORM="wayland",
                                 ASAN_OPTIONS=asan_options("detect_leaks=0"),
                                 XDG_RUNTIME_DIR=str(self.runtime),
                                 WAYLAND_SOCKET=str(connection.fileno()),
                                 WAYLAND_DISPLAY="wayland-nosuch")
        self.addCleanup(program.close)
        close_boxes = [item for item in descendants(program.frame)
                       if item.getRole() == pyatspi.ROLE_PUSH_BUTTON and item.name == "閉じる"]
        self.assertEqual(len(close_boxes), 1)
        self.title_bar()

    def test_drawn_as_mutter_frames_an_x11_window(self):
        """Point by point as mutter draws the frame of an X11 window on the same desktop: the
        bar's height and colours, the line beneath it, the title's colour, the ×'s size and
        place, the close box under the pointer, and the inactive bar and title. (Mutter's frame
        has no icon; the program's bar keeps the window's icon at its left.)"""
        self.start_mutter()
        self.rest_pointer()
        self.start_program()
        screen, (left, top, width) = settled_window(self.screen)
        self.assertEqual(width, self.WIDTH)
        bar = Bar(screen, left, top, width)
        self.assertEqual(bar.bar_height, self.frame.bar_height)
        for row, (ours, mutters) in enumerate(zip(bar.rows, self.frame.rows)):
            self.assertTrue(near(ours, mutters, 3), (row, ours, mutters))
        self.assertEqual(bar.line, self.frame.line)
        self.assertTrue(near(bar.title, self.frame.title, 3), (bar.title, self.frame.title))
        self.assertTrue(all(abs(a - b) <= 1 for a, b in zip(bar.cross, self.frame.cross)),
                        (bar.cross, self.frame.cross))
        self.assertLessEqual(abs(bar.cross_from_right - self.frame.cross_from_right), 1)
        self.assertLessEqual(abs(bar.cross_from_top - self.frame.cross_from_top), 1)

        cx, cy = self.close_box(left, top)
        self.pointer("mousemove", str(cx - 30), str(cy), "sleep", "0.3", "mousemove", str(cx),
                     str(cy))
        lit = wait_for("the close box to light up", lambda: (shot := self.screen()) and not near(
            shot.pixel(cx - 7, cy), bar.rows[bar.cross_from_top], 3) and shot)
        self.assertTrue(near(lit.pixel(cx - 7, cy), self.frame.hover, 4),
                        (lit.pixel(cx - 7, cy), self.frame.hover))
        edge = cx - 7
        while not near(lit.pixel(edge - 1, cy), bar.rows[bar.cross_from_top], 6):
            edge -= 1
        self.assertLessEqual(abs(2 * (cx - edge) - self.frame.close_target), 2)
        self.rest_pointer()

        self.start_program()
        inactive = wait_for("the inactive bar", lambda: (shot := self.screen()) and
                            self.find_bar(shot, active=False) == (left, top) and shot)
        dim = Bar(inactive, left, top, width)
        for row, (ours, mutters) in enumerate(zip(dim.rows, self.frame.inactive_rows)):
            self.assertTrue(near(ours, mutters, 3), (row, ours, mutters))
        self.assertEqual(dim.line, self.frame.inactive_line)
        self.assertTrue(near(dim.title, self.frame.inactive_title, 4),
                        (dim.title, self.frame.inactive_title))

    def check_title_bar(self):
        self.rest_pointer()
        program = self.start_program()
        x, y = self.title_bar()
        screen = self.screen()
        height = self.frame.bar_height

        # The corners are round: the window's square corner shows what is behind the window, as
        # the point beside the window does; its edge is outlined darker than what is behind it.
        behind = screen.pixel(x - 6, y + 20)
        self.assertLess(max(abs(a - b) for a, b in zip(screen.pixel(x - 1, y - 1), behind)), 12,
                        "a square corner")
        self.assertFalse(self.is_bar(screen.pixel(x, y), 0), "a square corner")
        outline = screen.pixel(x - 1, y + 20)
        self.assertTrue(all(a <= b for a, b in zip(outline, behind)), (outline, behind))
        self.assertGreater(sum(behind) - sum(outline), 15, "no outline")
        self.assertTrue(self.is_bar(screen.pixel(x, y + 20), 20))

        # The title is centred in the bar, drawn in full while the window is active.
        ink = self.title_ink(screen, x, y)
        self.assertTrue(ink, "no title")
        columns = [column for column, _, _ in ink]
        rows = [row for _, row, _ in ink]
        self.assertLessEqual(abs((min(columns) + max(columns)) / 2 - (x + self.WIDTH / 2)), 2)
        self.assertLessEqual(abs((min(rows) + max(rows)) / 2 - (y + height / 2)), 2)
        self.assertLess(min(min(colour) for _, _, colour in ink), self.DIMMED)
        # Between the title and the close box, where minimize and maximize buttons stand in
        # other title bars, there is only the bar.
        for row in range(y, y + height):
            for column in range(max(columns) + 1, x + self.frame.close_left):
                self.assertTrue(self.is_bar(screen.pixel(column, row), row - y), (column, row))
        # The icon is there, at the left, and the close box's ×; the box's target is bar until
        # the pointer is over it.
        icon = [screen.pixel(x + column, y + row) for row in range(4, height - 4)
                for column in range(4, self.WIDTH - self.frame.close_left)]
        self.assertTrue(any(not self.is_bar(colour, 4) for colour in icon), "no icon")
        box_x, box_y = self.close_box(x, y)
        self.assertLess(min(screen.pixel(box_x, box_y)), self.DIMMED, "no ×")
        self.assertTrue(self.is_bar(screen.pixel(box_x - 7, box_y), box_y - y))
        close_boxes = [item for item in descendants(program.frame)
                       if item.getRole() == pyatspi.ROLE_PUSH_BUTTON and item.name == "閉じる"]
        self.assertEqual(len(close_boxes), 1)

        # Under the pointer, the close box lights up, and only there. The pointer comes to it
        # across the bar, as a hand moves it.
        self.pointer("mousemove", str(x + 40), str(box_y), "sleep", "0.3", "mousemove",
                     str(box_x), str(box_y))
        wait_for("the close box to light up",
                 lambda: not self.is_bar(self.screen().pixel(box_x - 7, box_y), box_y - y))
        self.assertTrue(self.is_bar(
            self.screen().pixel(box_x - self.frame.close_target // 2 - 2, box_y), box_y - y))
        self.pointer("mousemove", str(x + 40), str(box_y))
        wait_for("the close box to go out",
                 lambda: self.is_bar(self.screen().pixel(box_x - 7, box_y), box_y - y))
        self.rest_pointer()

        # A press on the close box dragged off it, onto the bar, is taken back: it neither closes
        # the window nor moves it.
        self.pointer("mousemove", str(box_x - 30), str(box_y), "sleep", "0.3", "mousemove",
                     str(box_x), str(box_y), "sleep", "0.3", "mousedown", "1", "mousemove",
                     str(box_x - 20), str(box_y), "sleep", "0.2", "mousemove", str(box_x - 60),
                     str(box_y + 10), "sleep", "0.3", "mouseup", "1")
        self.wait_for_ticks(program, 2)
        self.assertIsNone(program.process.poll(), "the program ended")
        self.rest_pointer()
        self.assertEqual(self.title_bar(), (x, y))

        # A double-click on a title bar is how title bars ask to maximize.
        # A Wayland button event has no position: the pointer's motion must have arrived first.
        self.pointer("mousemove", str(x + 40), str(y + height // 2), "sleep", "0.3",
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
        self.drag(x + 40, y + height // 2, sx, sy)
        moved = wait_for("the window to move", lambda: (bar := self.find_bar(self.screen())) and
                         bar != (x, y) and bar)
        self.assertGreater((moved[0] - x) * sx, 25)
        self.assertGreater((moved[1] - y) * sy, 20)
        self.assertEqual(program.size()[0], self.WIDTH + 2)
        x, y = moved

        # While another window is active, the title is dimmed, on the inactive bar.
        # The other window is moved aside where the compositor placed it over the bar.
        other = self.start_program()
        ox, oy = self.title_bar(avoid=(x, y))
        _, other_height = other.size()
        if ox < x + self.WIDTH + 2 and x < ox + self.WIDTH + 2 and oy - 1 < y + height \
                and y < oy + other_height:
            side = -1 if x > self.SCREEN[0] // 2 else 1
            target = x - self.WIDTH - 20 if side < 0 else x + self.WIDTH + 20
            bar = (ox, oy)
            for _ in range(abs(target - ox) // 60 + 1):
                self.drag(bar[0] + 40, bar[1] + height // 2, side, 0)
                bar = wait_for("the other window to move", lambda: (
                    found := self.find_bar(self.screen(), avoid=(x, y))) and found != bar and found)

        box_x, box_y = self.close_box(x, y)

        def dimmed():
            screen = self.screen()
            ink = self.title_ink(screen, x, y, active=False)
            return (self.find_bar(screen, active=False) == (x, y) and ink and
                    min(min(colour) for _, _, colour in ink) > self.DIMMED and
                    min(screen.pixel(box_x, box_y)) > self.DIMMED)
        wait_for("the inactive window's title to dim", dimmed)
        other.close()
        # Clicked, it is active again, and drawn in full.
        self.pointer("mousemove", str(x + 40), str(y + height // 2), "sleep", "0.3",
                     "click", "1")
        self.rest_pointer()
        self.assertEqual(self.title_bar(), (x, y))

        # The close box ends the program, as closing the window does. It is clicked once it is
        # lit, as a hand clicks it: the compositor has then given the window the pointer.
        self.pointer("mousemove", str(x + 40), str(box_y), "sleep", "0.3", "mousemove",
                     str(box_x), str(box_y))
        wait_for("the close box to light up",
                 lambda: not self.is_bar(self.screen().pixel(box_x - 7, box_y), box_y - y))
        self.pointer("click", "1")
        self.assertEqual(program.wait_for_end(), 0)

if __name__ == "__main__":
    harness.main()
