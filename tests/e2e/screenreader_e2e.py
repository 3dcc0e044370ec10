"""Uses clockwatch with the real screen reader, Orca, as a blind user does: from the keyboard only,
listening to what Orca says. Speech goes through speech-dispatcher to an output module of the
test's own, which writes each utterance to a file instead of a sound device.

Run through run_e2e.sh, which gives it a D-Bus session and a runtime folder of its own. Nothing
here turns accessibility on: Orca does that itself, through the accessibility bus, as on a desktop.
"""

import datetime
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pyatspi

import clockwatch_e2e as e2e

ZONE = "UTC"
# Orca grabs keys and replays them to the program; a key let go at once can close a menu again
# before it opens.
KEY_HOLD = 0.1
# Long enough that a face read once and then repeated would be found out, and that speech every
# second would be heard.
QUIET_SPAN = 3.0

LOGGER_SCRIPT = """#!/bin/sh
# Speech-dispatcher's synthesizer for the tests: each utterance, after the time it was spoken.
printf '%s\\t%s\\n' "$(date +%s.%N)" "$1" >> "{log}"
"""
SPEECHD_CONF = """AudioOutputMethod "libao"
AddModule "logger" "sd_generic" "logger.conf"
DefaultModule logger
LanguageDefaultModule "ja" "logger"
"""
# The generic module converts each utterance to the character set given here for the language
# Orca asks for, and a language not listed (speech-dispatcher 0.12) to ISO-8859-1, which turns
# every Japanese character into "?". Orca asks for its configured language, else its locale's:
# "C" in the locale the tests give it, which speech-dispatcher passes on as "c".
LOGGER_CONF = """GenericExecuteSynth "{script} \\'$DATA\\'"
AddVoice "en" "MALE1" "logger"
AddVoice "ja" "MALE1" "logger"
GenericLanguage "en" "en" "utf-8"
GenericLanguage "ja" "ja" "utf-8"
GenericLanguage "c" "c" "utf-8"
"""


def other_orcas():
    """Orca processes of this user that this test can see: Orca 43 will not start beside one."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if (entry.name.isdigit() and entry.stat().st_uid == os.getuid()
                    and (entry / "comm").read_text().strip() == "orca"):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def set_bus_property(name, value):
    subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", f"string:{name}",
         f"variant:boolean:{'true' if value else 'false'}"], check=True, stdout=subprocess.DEVNULL)


def bus_property(name):
    reply = subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", f"string:{name}"],
        capture_output=True, text=True, check=True).stdout
    return reply.split()[-1] == "true"


def clock_faces(since, until):
    """Every text the clock face can have shown from `since` to `until` (seconds since the epoch):
    the whole seconds between, and the one before, which shows until its tick has been painted."""
    zone = datetime.timezone.utc
    return {e2e.clock_text(datetime.datetime.fromtimestamp(second, zone))
            for second in range(int(since) - 2, int(until) + 1)}


class Speech:
    """What Orca has said, read back from the output module's file."""

    def __init__(self, path):
        self.path = path

    def said(self):
        if not self.path.exists():
            return []
        lines = self.path.read_text(encoding="utf-8").splitlines()
        return [(float(stamp), text.strip().rstrip(".").strip())
                for stamp, _, text in (line.partition("\t") for line in lines)]

    def mark(self):
        return len(self.said())

    def since(self, mark):
        return self.said()[mark:]

    def wait_for(self, mark, predicate, what):
        """The first utterance after `mark` for which `predicate` holds, and its index."""
        def found():
            for index, (stamp, text) in enumerate(self.said()[mark:], start=mark):
                if predicate(text):
                    return index + 1, stamp, text
            return None
        return e2e.wait_for(f"Orca to say {what}; it said {[t for _, t in self.since(mark)]}",
                            found)

    def wait_for_text(self, mark, text):
        return self.wait_for(mark, lambda said: said == text, repr(text))


class FocusEvents:
    """The objects that the program reports focused, as every assistive technology hears them,
    whether or not Orca goes on to speak of them."""

    def __init__(self, test):
        self.seen = []
        pyatspi.Registry.registerEventListener(self._heard, "object:state-changed:focused")
        thread = threading.Thread(target=pyatspi.Registry.start, daemon=True)
        thread.start()
        test.addCleanup(thread.join, 10)
        test.addCleanup(pyatspi.Registry.stop)

    def _heard(self, event):
        if event.detail1:
            self.seen.append((time.time(), event.source.getRoleName()))

    def roles_since(self, moment):
        return [role for heard, role in list(self.seen) if heard >= moment]


class Desktop:
    """A virtual X server with a window manager and speech-dispatcher, and a home of its own."""

    def __init__(self, test):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-orca-"))
        test.addCleanup(subprocess.run, ["rm", "-rf", str(folder)])
        self.folder = folder
        home = folder / "home"
        config = home / ".config"
        (config / "speech-dispatcher" / "modules").mkdir(parents=True)
        log = folder / "speech.log"
        script = folder / "say"
        script.write_text(LOGGER_SCRIPT.format(log=log))
        script.chmod(0o755)
        (config / "speech-dispatcher" / "speechd.conf").write_text(SPEECHD_CONF)
        (config / "speech-dispatcher" / "modules" / "logger.conf").write_text(
            LOGGER_CONF.format(script=script))
        # libao, which speech-dispatcher opens for its sounds, plays nothing anywhere.
        (home / ".libao").write_text("default_driver=null\n")
        self.speech = Speech(log)
        # What Orca said, for the record (`ctest -V`) and for whoever reads a failure.
        test.addCleanup(self.print_speech, test.id().rpartition(".")[2])

        xvfb = e2e.Xvfb()
        test.addCleanup(xvfb.close)
        self.env = e2e.program_environment(
            DISPLAY=xvfb.display, HOME=str(home), XDG_CONFIG_HOME=str(config),
            XDG_DATA_HOME=str(home / ".local" / "share"), XDG_CACHE_HOME=str(home / ".cache"),
            LANG="C.UTF-8", LC_ALL="C.UTF-8", TZ=ZONE)
        self.start(test, ["openbox"])
        self.start(test, ["speech-dispatcher", "--run-single", "--timeout", "0"])
        # Else Orca would start a speech-dispatcher of its own, and might not find it at once.
        socket = pathlib.Path(os.environ["XDG_RUNTIME_DIR"]) / "speech-dispatcher" / "speechd.sock"
        e2e.wait_for("speech-dispatcher", socket.exists)
        self.program = None

    def print_speech(self, name):
        said = self.speech.said()
        print(f"\nWhat Orca said in {name}:", file=sys.stderr)
        for stamp, text in said:
            print(f"  {stamp - said[0][0]:6.2f} s  {text}", file=sys.stderr)

    def start(self, test, command, kill=False):
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            # Orca takes seconds to shut down, and nothing it does then is under test.
            process.kill() if kill else process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        test.addCleanup(stop)
        return process

    def start_orca(self, test):
        mark = self.speech.mark()
        self.start(test, ["orca", f"--debug-file={self.folder / 'orca.log'}"], kill=True)
        self.speech.wait_for_text(mark, "Screen reader on")

    def start_program(self, test):
        self.program = self.start(test, [e2e.BINARY])
        e2e.wait_for("the window", lambda: self.window_ids())

    def on_the_accessibility_bus(self):
        return any(app is not None and app.get_process_id() == self.program.pid
                   for app in pyatspi.Registry.getDesktop(0))

    def window_ids(self):
        found = subprocess.run(["xdotool", "search", "--pid", str(self.program.pid), "--name", "."],
                               env=self.env, capture_output=True, text=True)
        return found.stdout.split()

    def key(self, name):
        """Presses and lets go of a key, as a person does, and gives the time it was pressed."""
        pressed = time.time()
        subprocess.run(["xdotool", "keydown", name], env=self.env, check=True)
        time.sleep(KEY_HOLD)
        subprocess.run(["xdotool", "keyup", name], env=self.env, check=True)
        return pressed


class ScreenReaderTest(unittest.TestCase):
    """run_e2e.sh runs this in a process namespace of its own where it can, so that an Orca of the
    same user elsewhere on the machine does not stop the test's own from starting."""

    def setUp(self):
        if other_orcas():
            self.skipTest("another Orca of this user is running, and Orca 43 starts only one")
        self.desktop = Desktop(self)
        self.speech = self.desktop.speech

    def assert_says_the_window(self, mark, title, face, since):
        """Orca says the window's title, then what its face shows."""
        mark, _, _ = self.speech.wait_for_text(mark, f"{title} frame")
        return self.assert_says_face(mark, face, since)

    def assert_says_face(self, mark, face, since):
        """The next thing Orca says is the face, and what it gives is what the face showed between
        `since` and the moment it was spoken."""
        mark, spoken_at, text = self.speech.wait_for(mark, lambda said: True, "the face")
        self.assertIn(text, face(since, spoken_at))
        return mark

    def where_am_i(self, mark, expected_start, face):
        pressed = self.desktop.key("KP_Enter")
        mark, spoken_at, text = self.speech.wait_for(
            mark, lambda said: said.startswith(expected_start), f"{expected_start}...")
        self.assertIn(text[len(expected_start):].strip(), face(pressed, spoken_at))
        return mark

    def choose_the_stopwatch(self, mark):
        """Alt, Right, Return, each entry heard on the way; gives the time of Return."""
        self.desktop.key("alt")
        mark, _, _ = self.speech.wait_for_text(mark, "時計")
        self.desktop.key("Right")
        mark, _, _ = self.speech.wait_for_text(mark, "ストップウォッチ")
        return mark, self.desktop.key("Return")

    def test_orca_first_then_the_program_from_the_keyboard(self):
        self.desktop.start_orca(self)
        started = time.time()
        mark = self.speech.mark()
        self.desktop.start_program(self)

        # Coming up active, the window is announced with the time it shows.
        mark = self.assert_says_the_window(mark, "時計", clock_faces, started)
        # Where am I gives the time now, not the time first announced.
        first = self.speech.said()[mark - 1][0]
        e2e.wait_for("time to pass", lambda: time.time() > first + QUIET_SPAN)
        mark = self.where_am_i(mark, "時計 frame", clock_faces)

        # The menu, entry by entry; choosing the stopwatch announces its title and its count.
        mark, chosen = self.choose_the_stopwatch(mark)
        count = lambda *_: {"0"}
        mark = self.assert_says_the_window(mark, "ストップウォッチ", count, chosen)

        # The button, now shown, is the one place Tab goes; the count comes with it.
        self.desktop.key("Tab")
        mark, _, _ = self.speech.wait_for_text(mark, "スタート push button")
        mark = self.assert_says_face(mark, count, chosen)

        # Started, the new caption and the running count are there when asked for, and the count
        # is not spoken as it goes.
        since_start = self.speech.mark()
        start_pressed = self.desktop.key("space")
        e2e.wait_for("time to pass", lambda: time.time() > start_pressed + QUIET_SPAN)
        self.assertEqual([text for _, text in self.speech.since(since_start)], ["space"])
        running = lambda since, until: {str(n) for n in range(1, int(until - start_pressed) + 2)}
        mark = self.where_am_i(mark, "ストップ push button", running)
        self.desktop.key("space")
        mark = self.where_am_i(mark, "スタート push button", running)

        # Chosen again from the button, the stopwatch gives the focus back to the button.
        before_menu = mark
        mark, chosen = self.choose_the_stopwatch(mark)
        mark, _, _ = self.speech.wait_for_text(mark, "スタート push button")
        mark = self.assert_says_face(mark, count, chosen)
        self.assertFalse([text for _, text in self.speech.since(before_menu) if "frame" in text])

        # Back to the clock: the window again, and never the button that is now hidden.
        before_menu = mark
        focus = FocusEvents(self)
        self.desktop.key("alt")
        mark, _, _ = self.speech.wait_for_text(mark, "時計")
        chosen = self.desktop.key("Return")
        mark = self.assert_says_the_window(mark, "時計", clock_faces, chosen)
        self.assertFalse([text for _, text in self.speech.since(before_menu)
                          if "push button" in text])
        self.assertNotIn("push button", focus.roles_since(chosen))
        self.assertEqual(focus.roles_since(chosen)[-1:], ["frame"])

        # While nothing happens, nothing is said: the face changes every second, unannounced.
        quiet_from = time.time()
        e2e.wait_for("a quiet span", lambda: time.time() > quiet_from + QUIET_SPAN)
        self.assertEqual(self.speech.since(mark), [])

    def test_the_program_first_then_orca(self):
        # As on a desktop, the accessibility bus runs before any program, and no screen reader
        # does (or one did and has quit).
        for name in ("IsEnabled", "ScreenReaderEnabled"):
            set_bus_property(name, False)
        self.desktop.start_program(self)
        # Long running, as the program is when the user starts the screen reader, it has joined
        # the bus, which it does a moment after its window is up.
        e2e.wait_for("the program on the accessibility bus", self.desktop.on_the_accessibility_bus)
        self.assertFalse(bus_property("IsEnabled"))

        started = time.time()
        mark = self.speech.mark()
        self.desktop.start_orca(self)
        self.assertTrue(bus_property("IsEnabled"))
        # Orca finds the program, already running and active, and reads its window.
        mark = self.assert_says_the_window(mark, "時計", clock_faces, started)
        mark = self.where_am_i(mark, "時計 frame", clock_faces)
        mark, chosen = self.choose_the_stopwatch(mark)
        self.assert_says_the_window(mark, "ストップウォッチ", lambda *_: {"0"}, chosen)


if __name__ == "__main__":
    e2e.BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
