"""GNOME's mutter as a headless display server, read through its screen cast and driven through its
remote desktop session, as GNOME's remote desktop reads and drives it."""

import contextlib
import ctypes
import os
import pathlib
import signal
import socket
import subprocess
import sys
import time

import gi

from harness import (TIMEOUT, Clockwatch, CLOCK_TEXT, Process, Screen, display_accepts_clients,
                     program_environment, wait_for, where_threads_wait)

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402


class StreamScreen(Screen):
    """The pixels of one frame of a screen cast, given as 8-bit RGBx."""

    def __init__(self, rgbx, width, height):
        self.width, self.height = width, height
        rgb = bytearray(width * height * 3)
        for channel in range(3):
            rgb[channel::3] = rgbx[channel:width * height * 4:4]
        self.raw = bytes(rgb)


_x11 = ctypes.CDLL("libX11.so.6")
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong


def _keysym(name):
    """The keysym X11 and xdotool give a key's name ("Up", "F8", "Super_L")."""
    keysym = _x11.XStringToKeysym(name.encode())
    if not keysym:
        raise ValueError(f"no such key: {name}")
    return keysym


class XwaylandSilent(AssertionError):
    """Mutter's Xwayland came up and answers no X client."""


class HeadlessMutter:
    """GNOME's mutter as a headless Wayland display server with one virtual monitor, with
    Xwayland where asked (whose X display, and its authority file, it hands to a command of its
    own). From mutter 49 on it has no nested mode (it has no X11 backend), so its screen is read
    through its own screen cast over PipeWire, and the pointer and the keyboard are driven through
    its remote desktop session, both on the session bus, as GNOME's remote desktop does: `drive`
    takes xdotool's words for the same actions. Its settings are its own, in a key file in its
    folder, with `settings` ({schema's path: {key: value as GVariant text}}) in it; the monitor's
    scale is `scale`, where mutter offers that scale for the monitor."""

    SOCKET = "wayland-clockwatch"
    SCREEN_CAST = "org.gnome.Mutter.ScreenCast"
    REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
    DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig"
    BUTTONS = {"1": 0x110, "2": 0x112, "3": 0x111}  # BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
    # xdotool's names of the modifiers, as keysyms.
    MODIFIERS = {"super": "Super_L", "alt": "Alt_L", "shift": "Shift_L", "ctrl": "Control_L"}
    CURSOR_HIDDEN = 0
    # How long a reader that has agreed on a format may wait for its first frame before it is
    # made anew.
    FIRST_FRAME = 10.0
    # The words of xdotool's that `drive` takes, the first of each action.
    WORDS = {"mousemove", "sleep", "mousedown", "mouseup", "click", "key", "keydown", "keyup"}
    TEMPORARY = 1  # how ApplyMonitorsConfig keeps a configuration: until mutter ends
    # How near a scale mutter offers must be to the one asked for (it offers those that divide the
    # monitor into whole logical pixels).
    SCALE_TOLERANCE = 0.01

    def __init__(self, runtime, size, x11=False, settings=None, scale=1):
        self.runtime = runtime
        self.processes = []
        self.mutter = self.pipeline = self.frames = self.frame = self.negotiated = None
        self.readers = 0  # readers made anew
        try:
            try:
                self._start(size, x11, settings or {}, scale)
            except XwaylandSilent as error:
                # Now and then, on a loaded machine, mutter's Xwayland comes up and answers no X
                # client at all; a new mutter's does.
                print(f"{error}; mutter is started once more", file=sys.stderr)
                self.close()
                self._start(size, x11, settings or {}, scale)
        except BaseException:
            self.close()
            raise

    def _start(self, size, x11, settings, scale):
        keyfile = self.runtime / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True, exist_ok=True)
        keyfile.write_text("".join(f"[{path}]\n" + "".join(f"{key}={value}\n"
                                                          for key, value in keys.items())
                                   for path, keys in settings.items()))
        env = program_environment(XDG_RUNTIME_DIR=str(self.runtime),
                                  XDG_STATE_HOME=str(self.runtime),
                                  XDG_CONFIG_HOME=str(self.runtime), GSETTINGS_BACKEND="keyfile")
        env.pop("DISPLAY", None)
        # PipeWire carries the frames, and WirePlumber links the cast's stream to its reader.
        # WirePlumber gives up for good where PipeWire does not answer yet, as on a loaded machine
        # it may not: it starts once PipeWire's socket takes connections.
        pipewire = Process("pipewire", ["pipewire"], env=env, stdout=subprocess.DEVNULL)
        self.processes.append(pipewire)

        def pipewire_answers():
            with socket.socket(socket.AF_UNIX) as connection:
                try:
                    connection.connect(str(self.runtime / "pipewire-0"))
                except OSError:
                    return False
            return True
        wait_for("PipeWire's socket", pipewire_answers, ended=pipewire.ended)
        self.wireplumber = Process("wireplumber", ["wireplumber"], env=env,
                                   stdout=subprocess.DEVNULL)
        self.processes.append(self.wireplumber)
        found = self.runtime / "x11"
        # What an earlier mutter in the same folder said.
        found.unlink(missing_ok=True)
        command = ["mutter", "--headless", "--virtual-monitor", "x".join(map(str, size)),
                   "--wayland", f"--wayland-display={self.SOCKET}"]
        command += ["--", "sh", "-c", f'echo "$DISPLAY $XAUTHORITY" > {found}.new && '
                    f"mv {found}.new {found} && exec sleep infinity"] if x11 else ["--no-x11"]
        # A session of its own, so that Xwayland and the command end with it.
        self.mutter = Process("mutter", command, env=env, stdout=subprocess.DEVNULL,
                              start_new_session=True)
        self.processes.append(self.mutter)
        wait_for("the Wayland socket", (self.runtime / self.SOCKET).exists,
                 ended=self.mutter.ended)
        if x11:
            wait_for("Xwayland", found.exists, ended=self.mutter.ended)
            self.x_display, self.x_authority = (found.read_text().split() + ["", ""])[:2]
            if not self.x_display:
                raise AssertionError("mutter started no Xwayland (is the package xwayland "
                                     "installed?)")
            # An Xwayland that does not answer would hold every X11 program in its connection,
            # and the case would see only programs that never come up.
            met = []
            try:
                wait_for("mutter's Xwayland to answer", lambda: display_accepts_clients(
                    self.x_display, met, XAUTHORITY=self.x_authority), ended=self.mutter.ended)
            except AssertionError as error:
                said = self.mutter.error_output().strip().splitlines()[-5:]
                report = f"{error} ({met[-1] if met else 'not asked'}); mutter said: {said}"
                if self.mutter.ended():
                    raise AssertionError(report) from None
                raise XwaylandSilent(f"{report}; {self._where_they_wait()}") from None
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        wait_for("mutter on the session bus", lambda: self._owned(self.REMOTE_DESKTOP),
                 ended=self.mutter.ended)
        self.scale = self._set_scale(scale)
        self.session = self._call(self.REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop",
                                  self.REMOTE_DESKTOP, "CreateSession", None, "(o)")[0]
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
        self.node = wait_for("the screen cast's stream", stream_added, ended=self.mutter.ended)[0]
        Gst.init(None)
        try:
            wait_for("a frame of the screen cast", self.screen, timeout=2 * TIMEOUT,
                     ended=lambda: self.mutter.ended() or self.wireplumber.ended())
        except AssertionError as error:
            said = "; ".join(f"{process.name}: {process.error_output().strip()[-300:]!r}"
                             for process in self.processes)
            raise AssertionError(
                f"{error} ({self.readers} readers made anew; the last "
                f"{'agreed on a format' if self.negotiated else 'agreed on no format'}). {said}"
            ) from None

    def _set_scale(self, scale):
        """Gives the monitor the scale mutter offers nearest `scale`, before the screen is cast."""
        def state():
            return self._call(self.DISPLAY_CONFIG, "/org/gnome/Mutter/DisplayConfig",
                              self.DISPLAY_CONFIG, "GetCurrentState", None,
                              "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")

        serial, monitors, logical, _ = wait_for("mutter's monitor", lambda: (
            found := state()) and found[1] and found[2] and found)
        if logical[0][2] == scale:
            return scale
        identity, modes, _ = monitors[0]  # (connector, vendor, product, serial)
        mode = next(mode for mode in modes if mode[6].get("is-current"))
        offered = min(mode[5], key=lambda offer: abs(offer - scale))
        if abs(offered - scale) > self.SCALE_TOLERANCE:
            raise AssertionError(f"mutter offers no scale {scale} for a monitor of "
                                 f"{mode[1]}×{mode[2]}: only {mode[5]}")
        self._call(self.DISPLAY_CONFIG, "/org/gnome/Mutter/DisplayConfig", self.DISPLAY_CONFIG,
                   "ApplyMonitorsConfig", GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (
                       serial, self.TEMPORARY, [(0, 0, offered, 0, True, [(identity[0], mode[0], {})])],
                       {})))
        wait_for(f"mutter's monitor at scale {offered}", lambda: state()[2][0][2] == offered)
        return offered

    def x11_program(self, **env):
        program = Clockwatch(self.x_display, QT_QPA_PLATFORM="xcb",
                             XAUTHORITY=self.x_authority, **env)
        wait_for("the clock text", lambda: CLOCK_TEXT.match(program.label.name))
        return program

    def close(self):
        if self.pipeline is not None:
            self.pipeline.set_state(Gst.State.NULL)
        if self.mutter is not None:
            try:
                os.killpg(self.mutter.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(self.processes):
            process.close()
        self.processes = []

    def _where_they_wait(self):
        """Where the threads of mutter and of its Xwayland wait."""
        reports = [self.mutter.where_it_waits()]
        for entry in pathlib.Path("/proc").glob("[0-9]*"):
            with contextlib.suppress(OSError):
                if os.getsid(int(entry.name)) == self.mutter.pid and \
                        (entry / "comm").read_text().strip() == "Xwayland":
                    reports.append(where_threads_wait("Xwayland", int(entry.name)))
        return "; ".join(reports)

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
        the stream up, the two do not agree on a format, or (on a loaded machine) the stream's
        first frame goes before the reader has taken the format, and a screen that does not change
        sends no other. A new reader is sent the screen as it is. A reader that has not yet agreed
        on a format is still being linked, which on a loaded machine takes a while: it is left to
        it."""
        if self.pipeline is not None:
            if self.pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR) is None:
                if self.frame is not None:
                    return
                if self.negotiated is None and \
                        self.frames.get_static_pad("sink").get_current_caps() is not None:
                    self.negotiated = time.monotonic()
                if self.negotiated is None or time.monotonic() - self.negotiated < self.FIRST_FRAME:
                    return
            self.pipeline.set_state(Gst.State.NULL)
            self.readers += 1
        # On this PipeWire, not one of the tests' runtime folder; the reader owns the connection.
        pipewire = socket.socket(socket.AF_UNIX)
        pipewire.connect(str(self.runtime / "pipewire-0"))
        self.pipeline = Gst.parse_launch(
            f"pipewiresrc fd={pipewire.detach()} path={self.node} always-copy=true ! video/x-raw ! "
            "videoconvert ! video/x-raw,format=RGBx ! appsink name=frames max-buffers=1 drop=true "
            "sync=false")
        self.pipeline.set_state(Gst.State.PLAYING)
        self.negotiated = None
        self.frames = self.pipeline.get_by_name("frames")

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

    def _key(self, names, pressed):
        """Presses or lets go of each key of an xdotool combination ("super+Up")."""
        keys = [_keysym(self.MODIFIERS.get(name, name)) for name in names.split("+")]
        for keysym in keys if pressed else reversed(keys):
            self._notify("NotifyKeyboardKeysym", "(ub)", keysym, pressed)

    def drive(self, *actions):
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
            elif word == "key":
                delay = 0.0
                if words[0] == "--delay":
                    delay = int(words[1]) / 1000
                    del words[:2]
                while words and words[0] not in self.WORDS:
                    combination = words.pop(0)
                    self._key(combination, True)
                    self._key(combination, False)
                    time.sleep(delay)
            elif word in ("keydown", "keyup"):
                self._key(words.pop(0), word == "keydown")
            else:
                raise ValueError(f"no such action: {word}")
