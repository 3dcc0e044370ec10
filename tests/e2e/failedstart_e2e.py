"""Starts that cannot succeed: no display, a platform that does not exist, a plugin that cannot be
loaded, a thread that cannot start. Each ends the program with one line naming the cause."""

import pathlib
import resource
import shutil
import subprocess
import tempfile
import unittest

import pyatspi

import harness
from harness import (
    Clockwatch, Xvfb, program_environment, run_limited, wait_for)

setUpModule = harness.enable_accessibility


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
            harness.unavailable(self, "the stack's hard limit cannot be raised here (not root)")
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        try:
            result = harness.run(
                [harness.BINARY], env=program_environment(DISPLAY=xvfb.display),
                preexec=lambda: resource.setrlimit(resource.RLIMIT_STACK, (self.STACK_LIMIT, hard)))
        except subprocess.TimeoutExpired as waiting:
            self.fail(f"the program waits forever: {waiting.stderr!r}")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^clockwatch: cannot start a thread \(.+\)$")


if __name__ == "__main__":
    harness.main()
