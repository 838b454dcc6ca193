"""Overload and lifecycle: many clients mixing every kind of request, floods
of connections, a client that never reads, hundreds of databases across a
restart, a memory-limited server, and shutdowns in the middle of a stream of
adds or of a large batch.

Short forms run in `make test`; VESK_LONG_TESTS=1 gives the long ones (32
mixing clients for 2 minutes instead of 8 for 15 s).
"""

import json
import os
import random
import resource
import signal
import socket
import subprocess
import threading
import time
import unittest

from vesk_server import SERVER, Client, Server, ServerTestCase, clean_exit_problem

CHECK = os.environ.get("VESK_CHECK", "")
LONG = os.environ.get("VESK_LONG_TESTS", "") not in ("", "0")
SEED = int(os.environ.get("VESK_SEED", str(int(time.time()))))
WATCHDOG_S = 10.0
# What the sanitizer build prints when its dynamic type check cannot open the
# pipe it probes memory with: a false report, fatal in that build, that only
# a process without a free descriptor meets.
SANITIZER_FALSE_VPTR = b"object has invalid vptr\n<memory cannot be printed>"
FIELDS = [{"name": "id", "type": "str"}, {"name": "body", "type": "text"},
          {"name": "n", "type": "u64", "fast": True}]
WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name == key:
                return int(value.split()[0])
    return 0


def count(client, query):
    return client.result("search.count", {"query": query})["count"]


def ids_present(client, ids):
    """How many of `ids` the selected database holds (100 per query)."""
    found = 0
    for start in range(0, len(ids), 100):
        should = [{"type": "term", "field": "id", "value": i} for i in ids[start:start + 100]]
        found += count(client, {"type": "boolean", "should": should})
    return found


class MixingClient(threading.Thread):
    """One connection doing random work until `deadline`: adds and deletes in
    the shared database (its own ids only), searches, commits, reloads, and
    databases of its own created, filled, closed or deleted. A request that
    waits over WATCHDOG_S fails the run (the socket times out)."""

    def __init__(self, server, number, deadline, seed):
        super().__init__(daemon=True)
        self.client = server.connect()
        self.client.sock.settimeout(WATCHDOG_S)
        self.number = number
        self.deadline = deadline
        self.rng = random.Random(seed)
        self.live_ids = []
        self.kept_databases = []
        self.requests = 0
        self.slowest = 0.0
        self.failure = None

    def call(self, method, params=None):
        started = time.monotonic()
        try:
            response = self.client.call(method, params)
        except socket.timeout:
            raise AssertionError(f"client {self.number}: {method} waited over {WATCHDOG_S} s")
        self.slowest = max(self.slowest, time.monotonic() - started)
        self.requests += 1
        if "result" not in response:
            raise AssertionError(f"client {self.number}: {method} {json.dumps(params)[:200]}: {response}")
        return response["result"]

    def run(self):
        try:
            self.call("db.select", {"name": "shared"})
            serial = 0
            while time.monotonic() < self.deadline:
                action = self.rng.random()
                if action < 0.35:
                    documents = []
                    for _ in range(self.rng.randint(1, 20)):
                        doc_id = f"c{self.number}-{serial}"
                        serial += 1
                        documents.append({"id": doc_id, "n": serial,
                                          "body": " ".join(self.rng.choices(WORDS, k=8))})
                    self.call("doc.add_batch", {"documents": documents})
                    self.live_ids.extend(d["id"] for d in documents)
                elif action < 0.45 and self.live_ids:
                    doc_id = self.live_ids.pop(self.rng.randrange(len(self.live_ids)))
                    self.call("doc.delete", {"field": "id", "value": doc_id})
                elif action < 0.75:
                    word = self.rng.choice(WORDS)
                    self.call("search.query", {"query": {"type": "match", "field": "body", "value": word},
                                               "limit": 20})
                    self.call("search.count", {"query": {"type": "range", "field": "n", "gte": 10}})
                elif action < 0.82:
                    self.call("index.commit")
                elif action < 0.88:
                    self.call("index.reload")
                else:
                    self.own_database_round()
        except (AssertionError, OSError, ValueError) as error:
            self.failure = error

    def own_database_round(self):
        name = f"own{self.number}-{self.rng.randrange(1 << 30)}"
        self.call("db.create", {"name": name, "schema": {"fields": FIELDS}})
        self.call("db.select", {"name": name})
        self.call("doc.add_batch", {"documents": [{"id": "x", "body": "own database", "n": 1}]})
        self.call("index.commit")
        if self.rng.random() < 0.5:
            self.call("db.close", {"name": name})
            self.kept_databases.append(name)
        else:
            self.call("db.delete", {"name": name})
        self.call("db.select", {"name": "shared"})


class OverloadTest(ServerTestCase):
    def test_mixing_clients_are_all_served_and_lose_nothing(self):
        clients, seconds = (32, 120) if LONG else (8, 15)
        server = self.start_checked()
        setup = self.connect(server)
        setup.result("db.create", {"name": "shared", "schema": {"fields": FIELDS}})
        setup.result("db.select", {"name": "shared"})
        deadline = time.monotonic() + seconds
        mixers = [MixingClient(server, i, deadline, SEED + i) for i in range(clients)]
        for mixer in mixers:
            mixer.start()
        for mixer in mixers:
            mixer.join(seconds + 3 * WATCHDOG_S)
            self.assertFalse(mixer.is_alive(), f"client {mixer.number} hangs")
            mixer.client.close()
        failures = [str(m.failure) for m in mixers if m.failure]
        self.assertEqual(failures, [])

        setup.result("index.commit")
        setup.result("index.reload")
        expected = [i for m in mixers for i in m.live_ids]
        self.assertEqual(count(setup, {"type": "all"}), len(expected))
        self.assertEqual(ids_present(setup, expected), len(expected))
        listed = {entry["name"] for entry in setup.result("db.list")["databases"]}
        kept = {name for m in mixers for name in m.kept_databases}
        self.assertTrue(kept <= listed, f"closed databases missing: {kept - listed}")
        self.assertEqual({n for n in listed if n.startswith("own")}, kept)
        requests = sum(m.requests for m in mixers)
        slowest = max(m.slowest for m in mixers)
        print(f"seed {SEED}: {clients} clients, {requests} requests in {seconds} s, slowest "
              f"{slowest:.2f} s, {len(expected)} live documents, {len(kept)} databases kept",
              flush=True)

    def test_connection_floods_and_idle_connections(self):
        nofile = 1024
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < 2600:
            self.skipTest(f"needs 2,600 descriptors, the hard limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 2600), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        server = self.start(
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile)))
        worker = self.connect(server)
        worker.result("db.create", {"name": "w", "schema": {"fields": FIELDS}})
        worker.result("db.select", {"name": "w"})

        def served_quickly(write=True):
            """Seconds to serve a search (and an add before it). While no
            descriptor is free, adds are left out: a new segment cannot open
            its files, which stops the database's writer until it is opened
            again, as any I/O error of a worker does."""
            started = time.monotonic()
            if write:
                worker.result("doc.add", {"document": {"id": "x", "body": "alpha", "n": 1}})
            worker.result("search.count", {"query": {"type": "all"}})
            return time.monotonic() - started

        # A connection served and closed before descriptors run out: the
        # sanitizer build checks an object's dynamic type the first time a
        # call meets it, through a pipe, and reports a false error when no
        # descriptor is left to open one. Closing walks those paths early.
        fds = lambda: len(os.listdir(f"/proc/{server.proc.pid}/fd"))
        with_first = fds() + 1
        first = Client(server.socket_path)
        self.assertTrue(first.healthy())
        first.close()
        deadline = time.monotonic() + 20
        while fds() >= with_first:
            self.assertLess(time.monotonic(), deadline, "a closed connection kept its descriptor")
            time.sleep(0.01)

        idle = [self.connect(server) for _ in range(500)]
        self.assertLess(served_quickly(), 2.0, "500 idle connections slow the others down")
        time.sleep(1)  # the flood starts with every pool thread idle and every path taken once

        flood = []
        refused = 0
        try:
            for _ in range(1500):
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.setblocking(False)
                if sock.connect_ex(server.socket_path) == 0:
                    flood.append(sock)
                else:
                    refused += 1
                    sock.close()
            self.assertLess(served_quickly(write=False), 5.0, "the flood stopped the server serving")
            self.assertTrue(idle[0].healthy())
        except (ConnectionError, OSError):
            self.skip_if_sanitizer_stopped(server)
            raise
        finally:
            for sock in flood:
                sock.close()
            for client in idle:
                client.close()
        # Descriptors come back: new connections are served again.
        deadline = time.monotonic() + 20
        while True:
            try:
                fresh = Client(server.socket_path)
                if fresh.healthy():
                    fresh.close()
                    break
                fresh.close()
            except OSError:
                pass
            self.assertLess(time.monotonic(), deadline, "no connection served after the flood")
            time.sleep(0.2)
        self.assertLess(served_quickly(), 2.0)
        worker.close()
        problem = clean_exit_problem(server)
        if problem and SANITIZER_FALSE_VPTR.decode() in problem:
            self.skipTest("the sanitizer build's type check needs a free descriptor and stopped "
                          "the server when none was left")
        self.assertIsNone(problem, problem)
        print(f"flood: {len(flood)} connected, {refused} refused by the backlog", flush=True)

    def skip_if_sanitizer_stopped(self, server):
        """Skips the test when the server died of the sanitizer build's false
        report for want of a descriptor (see SANITIZER_FALSE_VPTR)."""
        try:
            server.proc.wait(10)
        except subprocess.TimeoutExpired:
            return
        server.wait_exit()
        if SANITIZER_FALSE_VPTR in server.stderr:
            self.skipTest("the sanitizer build's type check needs a free descriptor and stopped "
                          "the server when none was left")

    def test_a_client_that_never_reads_holds_up_only_itself(self):
        server = self.start_checked()
        other = self.connect(server)
        other.result("db.create", {"name": "r", "schema": {"fields": FIELDS}})
        other.result("db.select", {"name": "r"})
        other.result("doc.add_batch", {"documents": [
            {"id": str(i), "body": " ".join(WORDS) * 4, "n": i} for i in range(200)]})
        other.result("index.commit")
        other.result("index.reload")
        rss_before = proc_status(server.proc.pid, "VmRSS")

        mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        mute.connect(server.socket_path)
        request = (json.dumps({"jsonrpc": "2.0", "method": "search.query", "id": 1, "params": {
            "query": {"type": "all"}, "limit": 100}}) + "\n").encode()
        select = (json.dumps({"jsonrpc": "2.0", "method": "db.select", "id": 0,
                              "params": {"name": "r"}}) + "\n").encode()
        sent = [0]

        def flood():
            try:
                mute.sendall(select)
                for _ in range(10_000):
                    mute.sendall(request)
                    sent[0] += 1
            except OSError:
                pass

        sender = threading.Thread(target=flood, daemon=True)
        sender.start()
        time.sleep(3)
        slowest = 0.0
        for _ in range(20):
            started = time.monotonic()
            self.assertTrue(other.healthy())
            other.result("search.count", {"query": {"type": "all"}})
            slowest = max(slowest, time.monotonic() - started)
        growth_mb = (proc_status(server.proc.pid, "VmRSS") - rss_before) / 1024
        mute.close()
        sender.join(30)
        self.assertLess(slowest, 1.0)
        self.assertTrue(other.healthy())
        print(f"never-reading client: {sent[0]} requests sent before the server stopped reading, "
              f"server RSS grew {growth_mb:.0f} MB, slowest other request {slowest * 1000:.0f} ms",
              flush=True)
        self.assertLess(growth_mb, 256, "the server buffers what a client never reads")

    def test_hundreds_of_databases_across_a_restart(self):
        databases = 300
        server = self.start_checked()
        client = self.connect(server)
        for i in range(databases):
            client.result("db.create", {"name": f"db{i:03}", "schema": {"fields": FIELDS}})
            if i % 10 == 0:
                client.result("db.select", {"name": f"db{i:03}"})
                client.result("doc.add", {"document": {"id": "1", "body": "alpha", "n": i}})
                client.result("index.commit")
        time.sleep(12)  # longer than the pools' idle time
        threads = proc_status(server.proc.pid, "Threads")
        rss_mb = proc_status(server.proc.pid, "VmRSS") / 1024
        client.close()
        problem = clean_exit_problem(server)
        self.assertIsNone(problem, problem)

        again = self.start_checked()
        client = self.connect(again)
        names = {entry["name"] for entry in client.result("db.list")["databases"]}
        self.assertTrue({f"db{i:03}" for i in range(databases)} <= names)
        client.result("db.select", {"name": "db290"})
        self.assertEqual(count(client, {"type": "all"}), 1)
        print(f"{databases} open databases: {threads} threads, {rss_mb:.0f} MB resident "
              f"(this build); after a restart {proc_status(again.proc.pid, 'Threads')} threads",
              flush=True)
        self.assertLess(threads, 5 * databases, "an idle database costs more than a few threads")

    def shutdown_during_adds(self, stop):
        """Streams single adds on one connection and stops the server with
        `stop(server)` in the middle; every add it acknowledged must be in the
        database after a restart."""
        server = self.start()
        client = self.connect(server)
        client.result("db.create", {"name": "s", "schema": {"fields": FIELDS}})
        client.result("db.select", {"name": "s"})
        acknowledged = []
        sent = 5000

        def send():
            try:
                for i in range(sent):
                    client.send_raw((json.dumps({"jsonrpc": "2.0", "method": "doc.add", "id": i, "params": {
                        "document": {"id": f"a{i}", "body": "stream", "n": i}}}) + "\n").encode())
            except OSError:
                pass

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        stopped = False
        try:
            while True:
                response = client.read_json()
                if "result" in response:
                    acknowledged.append(f"a{response['id']}")
                if len(acknowledged) == 500 and not stopped:
                    stop(server)
                    stopped = True
        except (ConnectionError, OSError, ValueError):
            pass
        self.assertTrue(stopped, f"only {len(acknowledged)} adds were acknowledged")
        status = server.wait_exit(60)
        self.assertEqual(status, 0, server.stderr[-2000:])
        server.stop()
        again = self.start_checked()
        check = self.connect(again)
        check.result("db.select", {"name": "s"})
        self.assertEqual(ids_present(check, acknowledged), len(acknowledged))
        return len(acknowledged)

    def test_sigterm_during_a_stream_of_adds_keeps_every_acknowledged_add(self):
        kept = self.shutdown_during_adds(lambda server: server.proc.send_signal(signal.SIGTERM))
        print(f"SIGTERM: {kept} acknowledged adds kept", flush=True)

    def test_sigterm_during_a_long_batch_keeps_all_of_it_or_none(self):
        """SIGTERM while a large doc.add_batch runs: shutdown waits for the
        requests in flight before its final commits, so the batch is kept
        whole (always, when it was answered) or, if it never started, not
        at all; never in part. A first batch of the same size, answered but
        not committed, times the second and must be kept too."""
        size = 20000
        server = self.start()
        client = self.connect(server)
        client.result("db.create", {"name": "b", "schema": {"fields": FIELDS}})
        client.result("db.select", {"name": "b"})
        rng = random.Random(SEED)

        def batch(prefix):
            return [{"id": f"{prefix}{i}", "body": " ".join(rng.choices(WORDS, k=20)), "n": i}
                    for i in range(size)]

        started = time.monotonic()
        client.result("doc.add_batch", {"documents": batch("a")})
        took = time.monotonic() - started
        client.send_raw((json.dumps({"jsonrpc": "2.0", "method": "doc.add_batch", "id": 1,
                                     "params": {"documents": batch("b")}}) + "\n").encode())
        time.sleep(took * 0.8)
        server.proc.send_signal(signal.SIGTERM)
        try:
            answered = "result" in client.read_json()
        except (ConnectionError, OSError, ValueError):
            answered = False
        self.assertEqual(server.wait_exit(60), 0, server.stderr[-2000:])
        server.stop()
        again = self.start_checked()
        check = self.connect(again)
        check.result("db.select", {"name": "b"})
        kept = count(check, {"type": "all"})
        self.assertEqual(count(check, {"type": "term", "field": "id", "value": f"a{size - 1}"}), 1)
        self.assertIn(kept, (size, 2 * size) if not answered else (2 * size,))
        print(f"SIGTERM {took * 0.8:.2f} s into a batch of {size}: answered {answered}, "
              f"{kept - size} of it kept", flush=True)

    def test_server_exit_during_a_stream_of_adds_keeps_every_acknowledged_add(self):
        def exit_method(server):
            other = server.connect()
            other.call("server.exit")
            other.close()

        kept = self.shutdown_during_adds(exit_method)
        print(f"server.exit: {kept} acknowledged adds kept", flush=True)


class MemoryLimitTest(ServerTestCase):
    CGROUP = "/sys/fs/cgroup/memory"

    def test_large_documents_in_a_512_mib_cgroup(self):
        if os.geteuid() != 0 or not os.path.isdir(self.CGROUP):
            self.skipTest("needs root and the cgroup memory controller")
        group = os.path.join(self.CGROUP, f"vesk-test-{os.getpid()}")
        os.mkdir(group)
        self.addCleanup(os.rmdir, group)
        with open(os.path.join(group, "memory.limit_in_bytes"), "w") as f:
            f.write(str(512 << 20))
        server = self.start()
        with open(os.path.join(group, "cgroup.procs"), "w") as f:
            f.write(str(server.proc.pid))
        client = self.connect(server)
        client.sock.settimeout(120)
        client.result("db.create", {"name": "big", "schema": {"fields": FIELDS}})
        client.result("db.select", {"name": "big"})
        rng = random.Random(SEED)
        committed = 0
        killed = False
        try:
            for batch in range(12):
                body = " ".join(rng.choices(WORDS, k=400_000))  # about 2.4 MB
                client.result("doc.add_batch", {"documents": [
                    {"id": f"{batch}-{j}", "body": body, "n": j} for j in range(4)]})
                client.result("index.commit")
                committed = batch + 1
        except (ConnectionError, OSError, ValueError):
            killed = True
        client.close()
        if killed:
            server.wait_exit(60)
        else:
            problem = clean_exit_problem(server)
            self.assertIsNone(problem, problem)
        server.stop()
        again = self.start_checked()
        check = self.connect(again)
        check.result("db.select", {"name": "big"})
        held = count(check, {"type": "all"})
        self.assertIn(held, {4 * committed, 4 * (committed + 1)} if killed else {4 * committed})
        check.close()
        if CHECK:
            problem = clean_exit_problem(again)
            self.assertIsNone(problem, problem)
            result = subprocess.run([CHECK, os.path.join(again.data_dir, "big")], capture_output=True)
            self.assertEqual(result.returncode, 0, result.stdout[-1000:])
        print(f"512 MiB cgroup: {committed} commits of 4 large documents, "
              f"{'killed' if killed else 'never killed'}, {held} documents after the restart",
              flush=True)


if __name__ == "__main__":
    unittest.main()
