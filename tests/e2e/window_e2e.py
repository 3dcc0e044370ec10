"""The program's window under Xvfb: the clock and the stopwatch used through the accessibility
tree and the pointer, and what the window tells the window manager about itself."""

import configparser
import datetime
import os
import pathlib
import re
import shlex
import shutil
import tempfile
import time
from unittest import mock

import pyatspi
from gi.repository import GLib
from Xlib import X, display as xdisplay, protocol

import harness
from harness import (
    CLOCK_TEXT, DESKTOP_ENTRY, TIMEOUT, Clockwatch, XvfbTestCase, clock_text,
    time_slice_ns, wait_for, window_tree)

setUpModule = harness.enable_accessibility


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
        # The sizes come from the build, in the test's environment.
        for size in os.environ["CLOCKWATCH_ICON_SIZES"].split():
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
        if harness.sched_getattr_number() is None:
            self.skipTest(f"sched_getattr's number on {os.uname().machine} is not known here")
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
        self.assertEqual(p.wait_for_end(), 0)
        connection.close()



class WindowTreeTest(XvfbTestCase):
    """The harness reads the X server's whole window tree while windows come and go, as a window
    manager's frames and a starting program's short-lived windows do. xwininfo is given, first on
    the PATH, a stand-in that fails `FAILURES` times with what it says then, and runs the real
    xwininfo after."""

    # What xwininfo -tree says where a window is destroyed between the reply that names it and
    # the question about it.
    DESTROYED = ("X Error: 9: Bad Drawable: 0x4d64f6\n  Request Major code: 14\n"
                 "X Error: 3: Bad Window: 0x4d64f6\n  Request Major code: 15\n"
                 "xwininfo: error: Can't query window tree.")
    FAILURES = 3

    def stand_in(self, says):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-xwininfo-"))
        self.addCleanup(shutil.rmtree, folder)
        real = shutil.which("xwininfo")
        (folder / "xwininfo").write_text(
            f'#!/bin/sh\necho >> {folder}/calls\n'
            f'if [ "$(wc -l < {folder}/calls)" -le {self.FAILURES} ]; then\n'
            f"  printf '%s\\n' {shlex.quote(says)} >&2\n  exit 1\nfi\nexec {real} \"$@\"\n")
        (folder / "xwininfo").chmod(0o755)
        self.enterContext(mock.patch.dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}"))
        return lambda: len((folder / "calls").read_text().splitlines())

    def test_a_walk_that_met_a_destroyed_window_is_taken_again(self):
        calls = self.stand_in(self.DESTROYED)
        self.assertIn("Root window", window_tree(self.xvfb.display))
        self.assertEqual(calls(), self.FAILURES + 1)

    def test_any_other_failure_is_reported_at_once(self):
        calls = self.stand_in('xwininfo: error: unable to open display ":0"')
        with self.assertRaisesRegex(AssertionError, "status 1: .*unable to open display"):
            window_tree(self.xvfb.display)
        self.assertEqual(calls(), 1)

if __name__ == "__main__":
    harness.main()
