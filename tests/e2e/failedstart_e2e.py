"""Starts that cannot succeed: no display, a platform that does not exist, a plugin that cannot be
loaded, a thread that cannot start. Each ends the program with one line naming the cause, and the
harness reports such an end at once. Starts short of memory, descriptors or fonts, compared with a
plain Qt window: the program starts wherever that does, and says so where it has no face for its
text."""

import contextlib
import io
import os
import pathlib
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import pyatspi

import harness
from harness import (
    TIMEOUT, Clockwatch, Xvfb, XvfbTestCase, descendants, program_environment, run_limited,
    wait_for)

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


MIB = 1 << 20
# The text the window shows is drawn by a face from this package, where no design face is installed.
FONT_PACKAGE = "fonts-ipafont-gothic"
# What GLib says as it ends a process whose allocation failed (g_malloc, and GSlice).
GLIB_OUT_OF_MEMORY = re.compile(r"failed to allocate \d+ bytes")
# GLib's own end where a thread's event loop gets no descriptor for its wake-ups (SIGTRAP).
GLIB_OUT_OF_DESCRIPTORS = re.compile(r"GLib-ERROR \*\*: .*Creating pipes for GWakeup: Too many "
                                     r"open files")
# A fontconfig configuration of the system's fonts and rules whose cache is the run's own: a run
# short of descriptors or memory that cannot read a cache scans the fonts afresh, fails to open
# them and writes caches that hold none, which every program on the machine would then read.
FONTCONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  {dirs}
  <cachedir>{cache}</cachedir>
</fontconfig>
"""


def label_on_the_bus(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return any(a.getRole() == pyatspi.ROLE_LABEL for a in descendants(app))
    return False


class ShortOfResourcesTest(unittest.TestCase):
    """Started short of address space (`ulimit -v`), descriptors (`ulimit -n`) or fonts, the
    program starts wherever the smallest Qt window that shows the same (bench/baseline) does; where
    that cannot start either, the program ends with status 1 and one line naming the cause, never
    with a crash or a silent wait. The rows are the limits at which the two once differed."""

    @classmethod
    def setUpClass(cls):
        cls.baseline = os.environ["CLOCKWATCH_BASELINE"]
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-short-"))
        cls.xvfb = Xvfb()
        # The system's fonts, cached once for every run to copy.
        cls.system_fonts = cls.fontconfig("system", ["/usr/share/fonts"])
        subprocess.run(["fc-cache"], env=dict(os.environ, FONTCONFIG_FILE=str(cls.system_fonts)),
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def fontconfig(cls, name, dirs):
        folder = cls.work / name
        (folder / "cache").mkdir(parents=True)
        config = folder / "fonts.conf"
        config.write_text(FONTCONFIG.format(
            dirs="".join(f"<dir>{d}</dir>" for d in dirs), cache=folder / "cache"))
        return config

    def fonts_of(self, faces):
        """A configuration whose only fonts are `faces` (None: the system's), on a cache of the
        run's own."""
        if faces is None:
            run = pathlib.Path(tempfile.mkdtemp(dir=self.work))
            shutil.copytree(self.system_fonts.parent / "cache", run / "cache")
            config = run / "fonts.conf"
            config.write_text(self.system_fonts.read_text().replace(
                str(self.system_fonts.parent / "cache"), str(run / "cache")))
            return config
        folder = pathlib.Path(tempfile.mkdtemp(dir=self.work))
        for face in faces:
            (folder / pathlib.Path(face).name).symlink_to(face)
        return self.fontconfig(folder.name + "-config", [folder])

    def start(self, binary, limits, faces, answers=False):
        """Starts `binary` under `limits` ({resource: value}) and waits until its window shows or
        it ends; with `answers`, until the program answers on the accessibility bus too, which it
        does from its event loop, after what it queued while it started. Returns (whether the
        window showed, exit status or None, stderr's lines)."""
        def limit():
            for which, value in limits.items():
                resource.setrlimit(which, (value, value))
        env = program_environment(DISPLAY=self.xvfb.display,
                                  FONTCONFIG_FILE=str(self.fonts_of(faces)))
        log = tempfile.TemporaryFile(dir=self.work)
        process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=log,
                                   preexec_fn=limit)

        def shown_or_ended():
            if process.poll() is not None:
                return True
            windows = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name", "."],
                env=program_environment(DISPLAY=self.xvfb.display), capture_output=True,
                text=True, timeout=TIMEOUT).stdout
            return bool(windows.split())

        try:
            wait_for(f"{binary} to show its window or end", shown_or_ended)
        except AssertionError:
            pass
        shown = process.poll() is None and shown_or_ended()
        if shown and answers:
            wait_for("the program's label on the accessibility bus",
                     lambda: process.poll() is not None or label_on_the_bus(process.pid))
        if process.poll() is None:
            process.kill()
            status = None
        else:
            status = process.returncode
        process.wait()
        log.seek(0)
        lines = log.read().decode(errors="replace").strip().splitlines()
        log.close()
        return shown, None if shown else status, lines

    def check_rows(self, rows):
        for name, limits, faces, face_line in rows:
            with self.subTest(name):
                shown, status, lines = self.start(harness.BINARY, limits, faces,
                                                  answers=face_line is not None)
                font_lines = [line for line in lines if FONT_PACKAGE in line]
                if shown:
                    if face_line is not None:
                        self.assertEqual(len(font_lines), int(face_line), lines)
                    # Under limits, the faces may be installed and yet not loaded.
                    for line in font_lines:
                        self.assertEqual("limits on memory or descriptors" in line, bool(limits),
                                         line)
                    continue
                if status == -signal.SIGTRAP and any(GLIB_OUT_OF_DESCRIPTORS.search(line)
                                                     for line in lines):
                    # GLib ends a process where a thread Qt starts gets no descriptor for its
                    # event loop. Holding no more descriptors than a plain Qt window, the program
                    # then starts or not as the threads' openings fall, and so does that window.
                    print(f"{name}: GLib ended clockwatch for want of a descriptor: {lines[-1:]}",
                          file=sys.stderr)
                    continue
                # Where the program did not start, the plain Qt window must not start either.
                baseline_shown, baseline_status, baseline_lines = self.start(
                    self.baseline, limits, faces)
                self.assertFalse(baseline_shown,
                                 f"a plain Qt window starts, clockwatch does not (status "
                                 f"{status}): {lines[-5:]}")
                self.assertIsNotNone(status, f"clockwatch waits, with no line: {lines[-5:]}")
                if status == -signal.SIGABRT and any(GLIB_OUT_OF_MEMORY.search(line)
                                                     for line in lines):
                    # GLib ends any process whose allocation fails, by design, before the
                    # program has a say; only now and then, as the threads' allocations fall.
                    print(f"{name}: GLib ended clockwatch for want of memory: {lines[-1:]}",
                          file=sys.stderr)
                    continue
                self.assertEqual(status, 1, lines[-5:])
                # One line of the program's own, the last; before it, only what Qt said of its
                # own categories once the display was open (while it opens, Qt's are held back).
                self.assertRegex(lines[-1], r"^clockwatch: ", lines)
                self.assertTrue(all(re.match(r"qt\.[\w.]+: ", line) for line in lines[:-1]), lines)

    def skip_under_the_sanitizers(self, why):
        linked = subprocess.run(["ldd", harness.BINARY], capture_output=True, text=True).stdout
        if "libasan" in linked:
            self.skipTest(f"built with the sanitizers, {why}")

    def test_short_of_address_space(self):
        self.skip_under_the_sanitizers("which reserve terabytes of address space")
        self.check_rows([
            (f"ulimit -v {mib} MiB", {resource.RLIMIT_AS: mib * MIB}, None, None)
            # 90: Qt cannot compile the keyboard's map and then waits forever; 104 to 132: the font
            # fit's thread took what loading the fonts needed; 136: with the thread, no face
            # could be loaded.
            for mib in (90, 104, 108, 112, 120, 128, 132, 136)])

    def test_short_of_descriptors(self):
        self.skip_under_the_sanitizers("whose checks open files of their own and report a fault "
                                       "where they cannot")
        self.check_rows([
            (f"ulimit -n {count}", {resource.RLIMIT_NOFILE: count}, None, None)
            for count in (8, 9)])

    def test_short_of_faces(self):
        self.check_rows([
            ("no fonts at all", {}, [], True),
            ("only a face with no Japanese (DejaVu Sans)", {},
             ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"], True),
            ("only a face with no Japanese, fewer descriptors than usual (ulimit -n 512)",
             {resource.RLIMIT_NOFILE: 512}, ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"],
             True),
            # Named by no design font: fontconfig falls back on it, and the window draws with it.
            ("only IPAGothic, the fixed-width face", {},
             ["/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"], False),
        ])

class EarlyEndTest(XvfbTestCase):
    """A program that ends as it starts (here on a platform that does not exist) is reported at
    once, with its status and its last line, and not as a time-out on what the harness waited for
    next."""

    ENDED = (r'^the program ended with status 1: clockwatch: there is no platform "nosuchplatform"'
             r'.*, while waiting for the program on the accessibility bus$')

    def start(self):
        with self.assertRaises(AssertionError) as raised:
            Clockwatch(self.xvfb.display, QT_QPA_PLATFORM="nosuchplatform")
        return str(raised.exception)

    def test_is_reported_with_its_status_and_line(self):
        self.assertRegex(self.start(), self.ENDED)

    def test_is_started_once_more_where_the_display_refused_the_harness_too(self):
        printed = io.StringIO()
        # The display refuses the harness's own client once, as it did the program, and then
        # accepts clients again.
        with mock.patch.object(harness, "display_accepts_clients", side_effect=[False, True]), \
                contextlib.redirect_stderr(printed):
            reported = self.start()
        self.assertRegex(reported, self.ENDED)
        self.assertEqual(printed.getvalue().count("the program is started once more"), 1,
                         printed.getvalue())


    def test_the_harness_says_what_its_own_client_met(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-xprop-"))
        self.addCleanup(shutil.rmtree, folder)
        (folder / "xprop").write_text("#!/bin/sh\necho 'xprop:  unable to open display' >&2\n"
                                      "exit 1\n")
        (folder / "xprop").chmod(0o755)
        met = []
        with mock.patch.dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}"):
            self.assertFalse(harness.display_accepts_clients(self.xvfb.display, met))
        self.assertEqual(met, ["xprop ended with status 1: 'xprop:  unable to open display'"])

if __name__ == "__main__":
    harness.main()
