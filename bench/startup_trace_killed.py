"""Kills a start-up trace while its probes are enabled, as a time-out does, and checks that nothing
of it is left: its probes, its tracefs instance, its X server, the programs it started and the
folder of its D-Bus session.

    /usr/bin/python3 bench/startup_trace_killed.py BUILD_DIR

Where tracefs is not mounted, it mounts it in a mount namespace of its own, which the trace then
shares. Skipped (77) where it is not root or that cannot be made, except on a CI machine (CI=true).
"""

import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import startup_trace  # noqa: E402
from startup_trace import bench  # noqa: E402  (and through it the harness's processes)

# Generous, for a loaded two-core machine: a bound on waiting for a state, never a sleep. Setting
# the probes waits on the kernel's RCU for each, which took up to two minutes with eight traces on
# two cores.
TIMEOUT = 300.0
RUNS = 1000  # more start-ups than fit in the time-out, so that the trace is killed mid-run


def wait_for(what, predicate):
    deadline = time.monotonic() + TIMEOUT
    while not (value := predicate()):
        if time.monotonic() > deadline:
            sys.exit(f"FAIL: timed out waiting for {what}")
        time.sleep(0.01)
    return value


def descendants(pid):
    """The processes under `pid`, by their parents in /proc."""
    parents = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except (FileNotFoundError, ProcessLookupError):
            continue
        parents[int(stat.parent.name)] = int(text[text.rindex(")") + 2:].split()[1])
    found, todo = set(), [pid]
    while todo:
        parent = todo.pop()
        children = {child for child, of in parents.items() if of == parent}
        found |= children
        todo += children
    return found


def name(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except FileNotFoundError:
        return None


def alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state != "Z"


def session_folder(pids):
    """The folder of the trace's D-Bus session: the home its bus daemon was started with."""
    for pid in pids:
        if name(pid) != "dbus-daemon":
            continue
        try:
            environment = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        except FileNotFoundError:
            continue
        for entry in environment:
            if entry.startswith(b"HOME="):
                return pathlib.Path(os.fsdecode(entry[5:]))
    return None


def main():
    build = pathlib.Path(sys.argv[1])
    if os.geteuid() != 0:
        startup_trace.skip("uprobes need root", smoke=True)
    tracefs = startup_trace.tracefs_mount()
    if tracefs is not None:
        kill_and_check(build, tracefs)
        return
    try:
        tracefs = startup_trace.mount_tracefs_privately()
    except startup_trace.Skip as reason:
        startup_trace.skip(reason, smoke=True)
    try:
        kill_and_check(build, tracefs)
    finally:
        startup_trace.unmount(tracefs)
        tracefs.rmdir()


def kill_and_check(build, tracefs):
    run = bench.harness.spawn([sys.executable, str(HERE / "startup_trace.py"), str(build),
                               "--runs", str(RUNS), "--desktop-bus"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        instances = tracefs / "instances"

        def tracing():
            """The trace's instance and processes, while a program starts under its probes."""
            for instance in instances.glob(f"cwstartup_{run.pid}_*"):
                enable = instance / "events" / instance.name / "enable"
                try:
                    if enable.read_text().strip() != "1":
                        continue
                except FileNotFoundError:
                    continue
                processes = {pid: name(pid) for pid in descendants(run.pid)}
                if any(comm == "xprobe" and descendants(pid) for pid, comm in processes.items()):
                    # A process that ends between the listing and the reading of its name is
                    # gone already, and has nothing to wait for.
                    return instance, {pid: comm for pid in descendants(run.pid)
                                      if (comm := name(pid)) is not None}
            return None

        instance, started = wait_for("a start-up under the trace's probes", tracing)
        session = wait_for("the trace's D-Bus session", lambda: session_folder(started))
    finally:
        run.kill()
        run.wait()
    group = instance.name
    wait_for(f"the tracefs instance {group} to go", lambda: not instance.exists())
    wait_for(f"the probes of group {group} to go", lambda: not any(
        line.split()[0].split(":")[1].startswith(group + "/")
        for line in (tracefs / "uprobe_events").read_text().splitlines()))
    wait_for("the trace's X server and programs to end",
             lambda: not any(alive(pid) for pid in started))
    wait_for(f"the D-Bus session's folder {session} to go", lambda: not session.exists())
    print(f"killed with its probes enabled, the trace left nothing: not its group {group}, its "
          f"instance, nor any of the processes it had started ({', '.join(sorted(started.values()))}), "
          "nor its D-Bus session's folder")


if __name__ == "__main__":
    main()
