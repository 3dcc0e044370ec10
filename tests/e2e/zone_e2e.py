"""The clock's local time under Xvfb: a zone changed under the running program, and the changes to
and from daylight-saving time under a faked clock."""

import datetime
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zoneinfo

import harness
from harness import (
    TIMEOUT, Clockwatch, XvfbTestCase, asan_options, clock_text, wait_for, zone_file)

setUpModule = harness.enable_accessibility


class ZoneTest(XvfbTestCase):
    """The system's zone changed under a running clock, as timedatectl or a tzdata upgrade does it.

    run_e2e.sh runs this in a mount namespace of its own: the zone files are bound over
    /etc/localtime there, and the machine's own zone never changes.
    """

    def setUp(self):
        if harness.namespaces_missing():
            harness.unavailable(self, f"binds zone files over the system's, and has "
                                f"{harness.namespaces_missing()}")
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

    ZONE = "America/New_York"
    # Seconds of the faked clock before the change, long enough for a slow start-up.
    LEAD = 10

    def setUp(self):
        self.libfaketime = harness.libfaketime()
        if not self.libfaketime:
            harness.unavailable(self, "libfaketime is not installed (the faketime package)")

    def faces_around(self, change_utc):
        """Runs the clock from a little before `change_utc` and returns the texts it showed."""
        # A whole number of seconds, so that the faked seconds turn with the real ones.
        offset = int(change_utc.timestamp() - self.LEAD - time.time())
        program = Clockwatch(
            self.xvfb.display, TZ=self.ZONE, LD_PRELOAD=self.libfaketime,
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
    harness.main()
