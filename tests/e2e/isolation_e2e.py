"""What run_e2e.sh gives each group of cases, so that the servers a group starts are its own: a
network namespace of its own (X servers listen on abstract sockets, which are the network
namespace's, not the file system's)."""

import pathlib
import unittest

import harness


class IsolationTest(unittest.TestCase):
    def setUp(self):
        if harness.namespaces_missing():
            harness.unavailable(self, harness.namespaces_missing())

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
