"""The program as a native Wayland client: under a headless Weston, and nested in an Xvfb under
Weston and GNOME's mutter, where it draws its own title bar."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import pyatspi

import harness
from harness import (
    CLOCK_TEXT, DESKTOP_ENTRY, TIMEOUT, Clockwatch, Screen, Xvfb, asan_options, descendants,
    program_environment, wait_for)

setUpModule = harness.enable_accessibility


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


class WaylandTitleBarTest(unittest.TestCase):
    """Under a compositor that leaves title bars to its clients (GNOME's mutter, and weston), the
    window draws its own, as GNOME draws its title bars: the icon, the title centred, a flat close
    box that lights up under the pointer, rounded top corners and an outline; the title dimmed
    while the window is inactive. It has no minimize or maximize button, and a double-click on it
    does not maximize the window (with Qt's own title bar it asked weston to, and weston ended the
    program for a protocol error).

    Each compositor runs nested in an Xvfb, so that the screen can be read and the pointer moved."""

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
        # GNOME's compositor on its own, as a Wayland compositor only; its output fills the X
        # screen, and the pointer waits in its far corner, away from where it places windows.
        self.start_compositor(
            ["mutter", "--nested", "--wayland", "--no-x11", "--wayland-display=wayland-clockwatch"],
            MUTTER_DEBUG_DUMMY_MODE_SPECS="x".join(map(str, self.SCREEN)))
        self.rest_path = [(self.SCREEN[0] - 2, self.SCREEN[1] - 2)]
        # Nested, mutter passes on the pointer's motion without a button held only once it has
        # had a click of its own.
        self.rest_pointer()
        self.pointer("click", "1")

    def start_program(self, **env):
        # Qt's Wayland plugin leaves allocations behind when a program ends, which the sanitizer
        # build would report as leaks once the close box has ended the program.
        program = Clockwatch(None, QT_QPA_PLATFORM="wayland",
                             ASAN_OPTIONS=asan_options("detect_leaks=0"), **self.env, **env)
        self.addCleanup(program.close)
        wait_for("the clock text", lambda: CLOCK_TEXT.match(program.label.name))
        return program

    def screen(self):
        return Screen(self.xvfb.display)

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


if __name__ == "__main__":
    harness.main()
