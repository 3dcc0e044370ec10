"""Uses clockwatch with the real screen reader, Orca, as a blind user does: from the keyboard only,
listening to what Orca says. Speech goes through speech-dispatcher to an output module of the
test's own, which writes each utterance to a file instead of a sound device.

Run through run_e2e.sh, which gives it a D-Bus session and a runtime folder of its own. Nothing
here turns accessibility on: Orca does that itself, through the accessibility bus, as on a desktop.
"""

import datetime
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pyatspi

import harness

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


def orca_version():
    found = re.search(r"(\d+)\.\d+", subprocess.run(
        ["orca", "--version"], capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout)
    return int(found.group(1)) if found else 0


class OrcaManner:
    """What differs between the Orcas of Debian 12 (43), Debian 13 (48) and Debian testing (51),
    with Qt 6.4, 6.8 and 6.11 under them. Everything else the tests expect of all alike.

    - The role: 43 says "push button", 48 "button".
    - A press: Qt 6.4 reports the button's new name as an accessible-name event whose value is the
      button itself, so Orca 43 has nothing to say; Qt 6.8 sends the new name, and Orca 48 speaks
      it, as "ストップ button".
    - The first window Orca presents after it starts: Orca 48 takes the window itself for what it
      presented before (default.locus_of_focus_changed), and then leaves out a description equal
      to what came before (speech_generator._generate_accessible_description): it says only the
      title. Orca 43 says the face as well. Once Orca has presented anything, both give the face
      whenever the window becomes active or the focus comes back to it.
    - Where am I on the running stopwatch's button: Orca 43 reads the description afresh, since it
      turns libatspi's cache of names and descriptions off. Orca 48 keeps that cache, which
      libatspi renews only on an accessible-description event, and Orca 48 speaks every such event
      of the focused object. Sent every second, that would be speech every second, so the program
      sends none, and Orca 48 gives the count read when the button last got the focus or its new
      caption. The caption is current on both; the count is checked on Orca 43 only. A
      described-by relation to the face would not help: Orca 48 keeps the text read through it
      (AXUtilities.DISPLAYED_DESCRIPTION) until it empties that store, once a minute.
    - Orca 48 also keeps each description it has spoken for up to 2 s (generator.Generator's
      CACHED_DESCRIPTION, emptied every 2 s), and would give the window's old description if the
      stopwatch were chosen, or where am I asked for, within that time. A person takes longer
      than that between two commands; the test waits that long too.
    - Orca 51 leaves out the role of an object it presents again with itself as what came before
      (speech_generator._should_speak_role: obj == prior_obj == role_subject): the first window
      is "時計", not "時計 frame", and a press gives "ストップ", the new caption without "button".
      The role is there wherever the object is presented anew (the window chosen from the menu,
      the button reached with Tab, where am I).
    - Where am I on the clock: Orca 51 reads the window's description through libatspi's cache
      and clears that cache only when it sets the focus or checks a window that became active
      (AXObject.clear_cache), not for where am I. The program sends no description event for the
      window, as that would be speech every second (Orca 51 speaks each one of the focused object
      or its ancestors), so Orca 51 gives the face as it was when it last read the window: the
      time is checked at where am I only on 43 and 48.
    """

    def __init__(self):
        version = orca_version()
        self.newer = version >= 48
        self.names_first_window_role = version < 51
        self.names_role_on_press = version < 51
        self.rereads_window_description = version < 51
        self.button = "button" if self.newer else "push button"
        self.says_new_caption = self.newer
        self.describes_first_window = not self.newer
        self.rereads_button_description = not self.newer
        self.description_memory = 2.5 if self.newer else 0.0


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


def bus_properties():
    """The names of the accessibility bus's status properties."""
    reply = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.freedesktop.DBus.Properties.GetAll", "string:org.a11y.Status"],
        capture_output=True, text=True, check=True).stdout
    return set(re.findall(r'dict entry\(\s*string "(\w+)"', reply))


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
    return {harness.clock_text(datetime.datetime.fromtimestamp(second, zone))
            for second in range(int(since) - 2, int(until) + 1)}


class Speech:
    """What Orca has said, read back from the output module's file. `ended` tells why waiting for
    speech is no use (a process of the desktop has ended), or None; `describe`, what the desktop
    has of the program's window, for a failure."""

    def __init__(self, path, ended, describe):
        self.path = path
        self.ended = ended
        self.describe = describe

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
        try:
            return harness.wait_for(f"Orca to say {what}", found, ended=self.ended)
        except AssertionError as error:
            raise AssertionError(f"{error}; it said {[t for _, t in self.since(mark)]}; "
                                 f"{self.describe()}") from None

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


def speech_settings(folder, home, modules=""):
    """speech-dispatcher's settings in `home`, with the logger as its synthesizer, and the lines
    `modules` after; gives the log the logger writes, in `folder`."""
    config = home / ".config"
    (config / "speech-dispatcher" / "modules").mkdir(parents=True)
    # libao, which speech-dispatcher opens for its sounds, plays nothing anywhere.
    (home / ".libao").write_text("default_driver=null\n")
    log = folder / "speech.log"
    script = folder / "say"
    script.write_text(LOGGER_SCRIPT.format(log=log))
    script.chmod(0o755)
    (config / "speech-dispatcher" / "speechd.conf").write_text(SPEECHD_CONF + modules)
    (config / "speech-dispatcher" / "modules" / "logger.conf").write_text(
        LOGGER_CONF.format(script=script))
    return log


def ignore_broken_pipes():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


def start_speech_server(test, env, ended):
    """speech-dispatcher with the settings in env's XDG_CONFIG_HOME, once its socket is there.
    `ended` tells why waiting is no use, or None. It is started with SIGPIPE ignored, as systemd
    starts it (IgnoreSIGPIPE=): speech-dispatcher 0.12 ignores SIGPIPE itself only once its socket
    is made, and before that it writes to each output module it has started, its built-in
    espeak-ng fallback among them, which ends at once where that module is not installed."""
    process = harness.Process("speech-dispatcher",
                              ["speech-dispatcher", "--run-single", "--timeout", "0"], env=env,
                              stdout=subprocess.DEVNULL, preexec=ignore_broken_pipes)
    test.addCleanup(process.close)
    socket = pathlib.Path(env["XDG_RUNTIME_DIR"]) / "speech-dispatcher" / "speechd.sock"
    harness.wait_for("speech-dispatcher", socket.exists,
                     ended=lambda: process.ended() or ended())
    return process


class Desktop:
    """A virtual X server with a window manager and speech-dispatcher, and a home of its own."""

    def __init__(self, test):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-orca-"))
        test.addCleanup(subprocess.run, ["rm", "-rf", str(folder)])
        self.folder = folder
        home = folder / "home"
        config = home / ".config"
        log = speech_settings(folder, home)
        self.processes = []
        self.speech = Speech(log, self.ended, self.describe)
        # What Orca said, for the record (`ctest -V`) and for whoever reads a failure.
        test.addCleanup(self.print_speech, test.id().rpartition(".")[2])

        xvfb = harness.Xvfb()
        test.addCleanup(xvfb.close)
        self.env = harness.program_environment(
            DISPLAY=xvfb.display, HOME=str(home), XDG_CONFIG_HOME=str(config),
            XDG_DATA_HOME=str(home / ".local" / "share"), XDG_CACHE_HOME=str(home / ".cache"),
            LANG="C.UTF-8", LC_ALL="C.UTF-8", TZ=ZONE)
        # Openbox misses a window mapped while it starts (it never manages it, and so never
        # activates it, and Orca never hears of it): nothing else starts until openbox says that
        # it has started, through the command it runs once it has.
        started = folder / "openbox-started"
        self.start(test, "openbox", ["openbox", "--startup", f"touch {started}"])
        harness.wait_for("openbox to start", started.exists, ended=self.ended)
        # Else Orca would start a speech-dispatcher of its own, and might not find it at once.
        self.processes.append(start_speech_server(test, self.env, self.ended))
        self.program = None

    def print_speech(self, name):
        said = self.speech.said()
        print(f"\nWhat Orca said in {name}:", file=sys.stderr)
        for stamp, text in said:
            print(f"  {stamp - said[0][0]:6.2f} s  {text}", file=sys.stderr)

    def start(self, test, name, command, kill=False):
        process = harness.Process(name, command, env=self.env, stdout=subprocess.DEVNULL)
        # Orca takes seconds to shut down, and nothing it does then is under test.
        test.addCleanup(process.close, kill)
        self.processes.append(process)
        return process

    def ended(self):
        """Why a process of this desktop has ended, while none is meant to; or None."""
        return next(filter(None, (process.ended() for process in self.processes)), None)

    def start_orca(self, test):
        mark = self.speech.mark()
        self.start(test, "Orca", ["orca", f"--debug-file={self.folder / 'orca.log'}"], kill=True)
        self.speech.wait_for_text(mark, "Screen reader on")

    def start_program(self, test):
        self.program = self.start(test, "the program", [harness.BINARY])
        harness.wait_for("the window", lambda: self.window_ids(), ended=self.ended)

    def on_the_accessibility_bus(self):
        return any(app is not None and app.get_process_id() == self.program.pid
                   for app in pyatspi.Registry.getDesktop(0))

    def describe(self):
        """Whether the program's windows are managed (have WM_STATE) and which window is active,
        as the X server has them, and whether the program is on the accessibility bus."""
        if getattr(self, "program", None) is None:
            return "the program was not started"

        def xprop(*arguments):
            return subprocess.run(["xprop", *arguments], env=self.env, capture_output=True,
                                  text=True).stdout.strip()
        windows = self.window_ids()
        managed = [f"{int(window):#x}" for window in windows
                   if "window state" in xprop("-id", window, "WM_STATE")]
        return (f"of the program's {len(windows)} X windows, the window manager manages "
                f"{', '.join(managed) or 'none'}; "
                f"{xprop('-root', '_NET_ACTIVE_WINDOW') or 'no active window'}; "
                f"the program is {'' if self.on_the_accessibility_bus() else 'not '}on the "
                "accessibility bus")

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
        missing = harness.namespaces_missing()
        if missing and (harness.on_ci() or other_orcas()):
            harness.unavailable(self, "needs a process namespace of its own where another Orca of "
                                f"this user may run (Orca 43 starts only one), and has {missing}")
        self.desktop = Desktop(self)
        self.speech = self.desktop.speech
        self.orca = OrcaManner()

    def assert_says_the_first_window(self, mark, title, face, since):
        """The first window Orca presents: with its face where that Orca gives it (OrcaManner)."""
        if self.orca.describes_first_window:
            return self.assert_says_the_window(mark, title, face, since)
        said = f"{title} frame" if self.orca.names_first_window_role else title
        mark, _, _ = self.speech.wait_for_text(mark, said)
        return mark

    def assert_says_with_face(self, mark, start, face, since, check_face=True):
        """Orca says `start`, then what the face shows, in the same utterance or the next one, and
        what it gives is what the face showed between `since` and the moment it was spoken."""
        mark, spoken_at, text = self.speech.wait_for(
            mark, lambda said: said == start or said.startswith(f"{start} "), f"{start}...")
        face_text = text[len(start):].strip()
        if not face_text:
            mark, spoken_at, face_text = self.speech.wait_for(mark, lambda said: True, "the face")
        if check_face:
            self.assertIn(face_text, face(since, spoken_at))
        return mark

    def assert_says_the_window(self, mark, title, face, since):
        """Orca says the window's title, then what its face shows."""
        return self.assert_says_with_face(mark, f"{title} frame", face, since)

    def assert_says_face(self, mark, face, since):
        """The next thing Orca says is the face, and what it gives is what the face showed between
        `since` and the moment it was spoken."""
        mark, spoken_at, text = self.speech.wait_for(mark, lambda said: True, "the face")
        self.assertIn(text, face(since, spoken_at))
        return mark

    def where_am_i(self, mark, expected_start, face, check_face=True):
        self.wait_out_description_memory()
        pressed = self.desktop.key("KP_Enter")
        return self.assert_says_with_face(mark, expected_start, face, pressed, check_face)

    def press_says(self, caption):
        """What Orca says when the focused button is pressed with Space and shows `caption`."""
        spoken = f"{caption} {self.orca.button}" if self.orca.names_role_on_press else caption
        return ["space"] + ([spoken] if self.orca.says_new_caption else [])

    def wait_out_description_memory(self):
        last = self.speech.said()[-1][0]
        harness.wait_for("Orca to forget the descriptions it spoke",
                         lambda: time.time() > last + self.orca.description_memory)

    def choose_the_stopwatch(self, mark):
        """Alt, Right, Return, each entry heard on the way; gives the time of Return."""
        self.wait_out_description_memory()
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

        # Coming up active, the window is announced, with the time it shows (OrcaManner).
        mark = self.assert_says_the_first_window(mark, "時計", clock_faces, started)
        # Where am I gives the time now, not the time first announced (where that Orca reads it
        # afresh: OrcaManner).
        first = self.speech.said()[mark - 1][0]
        harness.wait_for("time to pass", lambda: time.time() > first + QUIET_SPAN)
        mark = self.where_am_i(mark, "時計 frame", clock_faces,
                               self.orca.rereads_window_description)

        # The menu, entry by entry; choosing the stopwatch announces its title and its count.
        mark, chosen = self.choose_the_stopwatch(mark)
        count = lambda *_: {"0"}
        mark = self.assert_says_the_window(mark, "ストップウォッチ", count, chosen)

        # The button, now shown, is the one place Tab goes; the count comes with it.
        button = self.orca.button
        self.desktop.key("Tab")
        mark, _, _ = self.speech.wait_for_text(mark, f"スタート {button}")
        mark = self.assert_says_face(mark, count, chosen)

        # Started: the new caption where Orca can say it (OrcaManner), and nothing more while the
        # count runs; the caption and the running count are there when asked for.
        since_start = self.speech.mark()
        start_pressed = self.desktop.key("space")
        harness.wait_for("time to pass", lambda: time.time() > start_pressed + QUIET_SPAN)
        self.assertEqual([text for _, text in self.speech.since(since_start)],
                         self.press_says("ストップ"))
        running = lambda since, until: {str(n) for n in range(1, int(until - start_pressed) + 2)}
        mark = self.where_am_i(self.speech.mark(), f"ストップ {button}", running,
                               self.orca.rereads_button_description)
        since_stop = self.speech.mark()
        self.desktop.key("space")
        for said in self.press_says("スタート"):
            self.speech.wait_for_text(since_stop, said)
        mark = self.where_am_i(self.speech.mark(), f"スタート {button}", running)

        # Chosen again from the button, the stopwatch gives the focus back to the button.
        before_menu = mark
        mark, chosen = self.choose_the_stopwatch(mark)
        mark, _, _ = self.speech.wait_for_text(mark, f"スタート {button}")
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
                          if self.orca.button in text])
        self.assertNotIn("push button", focus.roles_since(chosen))
        self.assertEqual(focus.roles_since(chosen)[-1:], ["frame"])

        # While nothing happens, nothing is said: the face changes every second, unannounced.
        quiet_from = time.time()
        harness.wait_for("a quiet span", lambda: time.time() > quiet_from + QUIET_SPAN)
        self.assertEqual(self.speech.since(mark), [])

    def test_the_window_coming_up_after_another(self):
        # On a desktop, Orca has presented something before the window comes up: here another
        # window of the program, which it presents first.
        self.desktop.start_orca(self)
        mark = self.speech.mark()
        self.desktop.start_program(self)
        mark = self.assert_says_the_first_window(mark, "時計", clock_faces, time.time())
        started = time.time()
        self.desktop.start_program(self)
        self.assert_says_the_window(mark, "時計", clock_faces, started)

    def test_the_program_first_then_orca(self):
        # As on a desktop, the accessibility bus runs before any program, and no screen reader
        # does (or one did and has quit).
        # at-spi2-core 2.61 dropped ScreenReaderEnabled: it takes accessibility to be on while an
        # assistive technology listens for events.
        for name in {"IsEnabled", "ScreenReaderEnabled"} & bus_properties():
            set_bus_property(name, False)
        self.desktop.start_program(self)
        # Long running, as the program is when the user starts the screen reader, it has joined
        # the bus, which it does a moment after its window is up.
        harness.wait_for("the program on the accessibility bus",
                         self.desktop.on_the_accessibility_bus)
        self.assertFalse(bus_property("IsEnabled"))

        started = time.time()
        mark = self.speech.mark()
        self.desktop.start_orca(self)
        self.assertTrue(bus_property("IsEnabled"))
        # Orca finds the program, already running and active, and reads its window.
        mark = self.assert_says_the_first_window(mark, "時計", clock_faces, started)
        mark = self.where_am_i(mark, "時計 frame", clock_faces,
                               self.orca.rereads_window_description)
        mark, chosen = self.choose_the_stopwatch(mark)
        self.assert_says_the_window(mark, "ストップウォッチ", lambda *_: {"0"}, chosen)


class SpeechServerTest(unittest.TestCase):
    """The desktop's speech-dispatcher comes up however soon an output module it starts ends."""

    # A module that answers speech-dispatcher's first request and ends, as a module whose
    # program is missing ends while speech-dispatcher goes on to write to it.
    ENDING_MODULE = """#!/bin/sh
read request
printf '299-ok\\n299 OK LOADED SUCCESSFULLY\\n'
"""
    ATTEMPTS = 5

    def test_comes_up_when_a_module_ends_as_it_starts(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="clockwatch-speech-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(folder)])
        module = folder / "ending"
        module.write_text(self.ENDING_MODULE)
        module.chmod(0o755)
        home = folder / "home"
        speech_settings(folder, home, f'AddModule "ending" "{module}" ""\n')
        for attempt in range(self.ATTEMPTS):
            with self.subTest(attempt=attempt):
                runtime = folder / f"runtime-{attempt}"
                runtime.mkdir(mode=0o700)
                server = start_speech_server(self, harness.program_environment(
                    HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                    XDG_RUNTIME_DIR=str(runtime),
                    LANG="C.UTF-8", LC_ALL="C.UTF-8"), lambda: None)
                server.close()


if __name__ == "__main__":
    harness.main()
