"""The accept loop when the server runs out of file descriptors."""

import os
import resource
import time
import unittest

from vesk_server import ServerTestCase

# The server's descriptor limit, low enough for a test to exhaust quickly.
NOFILE = 64
# Clients left waiting in the listen backlog while no descriptor is free.
WAITING = 3
MEASURE_S = 1.5
ACCEPT_TICK_S = 0.1


def limit_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (NOFILE, NOFILE))


def cpu_seconds(pid):
    """User plus system CPU time of all the process's threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    # Fields 14 and 15 of the line; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class AcceptErrorTest(ServerTestCase):
    def test_descriptor_exhaustion_neither_spins_nor_stops_serving(self):
        server = self.start(preexec_fn=limit_descriptors)
        pid = server.proc.pid
        clients = []

        def connect():
            client = server.connect()
            self.addCleanup(client.close)
            clients.append(client)
            return client

        def open_descriptors():
            return len(os.listdir(f"/proc/{pid}/fd"))

        # A first connection, served and closed, before descriptors run out. It
        # lets start-up finish opening what it opens (the signal watcher runs
        # after the ready line), and it walks the paths that run later while no
        # descriptor is free: the sanitizer build checks an object's dynamic
        # type the first time a call meets it, through a pipe, and would abort
        # on a check that cannot open one.
        first = server.connect()
        self.assertEqual(first.call("rpc.health")["result"], {"status": "ok"})
        with_first = open_descriptors()
        first.close()
        deadline = time.monotonic() + 20
        while open_descriptors() >= with_first:
            self.assertLess(time.monotonic(), deadline, "the closed connection kept its descriptor")
            time.sleep(0.01)

        free = NOFILE - open_descriptors()
        self.assertGreater(free, 0)
        for i in range(free):
            self.assertEqual(connect().call("rpc.health", id=i)["id"], i)
        served = list(clients)
        # These wait in the backlog: every accept now fails for want of a descriptor.
        waiting = [connect() for _ in range(WAITING)]
        for i, client in enumerate(waiting):
            client.send_raw(b'{"jsonrpc":"2.0","method":"rpc.health","id":"w%d"}\n' % i)
        server.wait_for_line("Accept error: ")
        self.assertIn("Accept error: Too many open files",
                      [m for level, _, m in server.messages() if level == "ERROR"])

        def accept_errors():
            return sum(1 for _, _, m in server.messages() if m.startswith("Accept error: "))

        # A fixed window: the CPU the server burns while saturated is the measure.
        errors_before, cpu_before, start = accept_errors(), cpu_seconds(pid), time.monotonic()
        time.sleep(MEASURE_S)
        # Connections accepted before keep being answered.
        self.assertEqual(served[0].call("server.ping")["result"]["status"], "ok")
        elapsed = time.monotonic() - start
        cpu_share = (cpu_seconds(pid) - cpu_before) / elapsed
        errors = accept_errors() - errors_before
        # A loop retrying at once takes a good part of a core; waiting for the tick, about 1%.
        self.assertLess(cpu_share, 0.1, f"{errors} accept errors in {elapsed:.2f} s")
        # At most one attempt per tick, so at most one log line per tick.
        self.assertLessEqual(errors, elapsed / ACCEPT_TICK_S + 2)

        # Once descriptors are free again, the waiting clients are served.
        for client in served[-WAITING:]:
            client.close()
        for i, client in enumerate(waiting):
            self.assertEqual(client.read_json()["id"], f"w{i}")
            self.assertEqual(client.call("rpc.health", id=i)["id"], i)



class AcceptBurstTest(ServerTestCase):
    def test_every_connection_of_a_burst_is_served(self):
        # Connections arriving while the accept loop looks for shutdown must
        # never be dropped: each one here is answered.
        server = self.start()
        for i in range(400):
            client = server.connect()
            try:
                self.assertEqual(client.call("rpc.health", id=i)["result"], {"status": "ok"})
            finally:
                client.close()


if __name__ == "__main__":
    unittest.main()
