"""What run_e2e.sh gives each group of cases, so that the servers a group starts are its own: a
/tmp of its own (X display numbers are claimed by lock files and sockets there) and a network
namespace of its own (X servers listen on abstract sockets too, which are the network namespace's,
not the file system's)."""

import pathlib
import unittest

import harness


class IsolationTest(unittest.TestCase):
    def setUp(self):
        if harness.namespaces_missing():
            harness.unavailable(self, harness.namespaces_missing())

    def test_tmp_is_the_groups_own(self):
        mounts = [line.split() for line in pathlib.Path("/proc/self/mounts").read_text().splitlines()]
        own = [fields for fields in mounts if fields[1] == "/tmp"]
        self.assertTrue(own, "/tmp is the machine's")
        self.assertEqual(own[-1][:3], ["clockwatch-e2e", "/tmp", "tmpfs"], own[-1])
        self.assertTrue(pathlib.Path("/tmp/.X11-unix").is_dir())
        self.assertEqual(pathlib.Path("/tmp/.X11-unix").stat().st_mode & 0o7777, 0o1777)

    def test_no_abstract_socket_of_another_group_is_seen(self):
        # A new network namespace has its loopback device alone, and no socket of the machine's.
        devices = [line.split(":")[0].strip()
                   for line in pathlib.Path("/proc/net/dev").read_text().splitlines()[2:]]
        self.assertEqual(devices, ["lo"])
        abstract = [line.split()[-1] for line in
                    pathlib.Path("/proc/net/unix").read_text().splitlines()[1:]
                    if line.split()[-1].startswith("@/tmp/.X11-unix/")]
        self.assertEqual(abstract, [], "X servers of another group are in reach")


if __name__ == "__main__":
    harness.main()
