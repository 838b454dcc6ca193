"""Kill points: the server, built with VESK_KILL_POINTS, stops with _exit at
the N-th pass of a named place of the commit path (VESK_KILL_POINT=name:N).
For every point, N = 1, 2, 3, ... until a run no longer reaches the point;
after each kill: vesk-check on the database directory, a restart, exactly
the documents of the last acknowledged commit (or of the commit under way),
and the files that the kill orphaned gone after the next commit's garbage
collection.

Short form: N = 1, 2, 3, then tripling (9, 27, 81, ...), over short runs.
With VESK_LONG_TESTS set: every N over longer runs. The harness checks come first
(negative controls): a wrong expected set, a damaged index and a point name
that is never passed must each be noticed."""

import os
import shutil
import tempfile
import unittest

import kill_harness
from kill_harness import DATABASE, FIELDS, KILL_STATUS, ServerDied, Workload
import vesk_server

LONG = bool(os.environ.get("VESK_LONG_TESTS"))
SEED = 20261216
POINTS = ["after_file_sync", "after_directory_sync", "after_temp_file_sync", "after_rename",
          "inside_gc", "inside_merge"]
# Per run: commits, largest batch. Eight small segments make a merge, so
# both forms merge within most runs.
RUN_SHAPE = (6, 5) if LONG else (4, 4)
MAX_ROUNDS = 2000


def passes_to_try():
    """1, 2, 3, ... (long form) or 1, 2, 3, 9, 27, 81, ... (short form)."""
    n = 1
    while True:
        yield n
        n = n + 1 if LONG or n < 3 else 3 * n


def skip_unless_configured(test):
    if not vesk_server.SERVER or not kill_harness.CHECKER:
        test.skipTest("VESK_SERVER and VESK_CHECK must be set")


class KillLoop:
    """One home directory, one database, and the rounds of one point."""

    def __init__(self, test, point, seed):
        self.test = test
        self.point = point
        self.home = tempfile.mkdtemp(prefix="vesk-kill-", dir="/tmp")
        test.addCleanup(shutil.rmtree, self.home, True)
        self.index_dir = os.path.join(self.home, "data", DATABASE)
        self.workload = Workload(seed, {}, point)
        self.kills = 0
        self.tmp_removed = 0
        self.collected = 0

    def stop_cleanly(self, server):
        problem = vesk_server.clean_exit_problem(server)
        server.stop()
        self.test.assertIsNone(problem, problem)

    def set_up_database(self):
        """Creates the database and its first commit without a kill point."""
        server, ready = kill_harness.started(self.home)
        self.test.assertTrue(ready)
        client = server.connect()
        vesk_server.create_database(client, DATABASE, FIELDS, commit=False)
        self.workload.run(client, 3, 3)
        client.close()
        self.stop_cleanly(server)

    def run_armed(self, n):
        """One run with the point armed at pass `n`; True when it was killed."""
        server, ready = kill_harness.started(self.home, f"{self.point}:{n}")
        died = not ready
        if ready:
            client = server.connect()
            try:
                self.workload.run(client, *RUN_SHAPE)
            except ServerDied:
                died = True
            finally:
                client.close()
        if not died and server.proc.poll() is None:
            # Shutdown commits and waits for merges: the point may fire there.
            server.proc.send_signal(15)
        status = server.wait_exit()
        server.stop()
        where = f"{self.point}:{n}"
        self.test.assertNotIn(b"Sanitizer", server.stderr, f"{where}: {server.stderr[-3000:]!r}")
        if status == 0:
            self.test.assertFalse(died, f"{where}: the connection broke but the server exited 0")
            return False
        self.test.assertEqual(status, KILL_STATUS, f"{where}: {server.stderr[-3000:]!r}")
        self.test.assertIn(f"kill point {self.point} reached".encode(), server.stderr, where)
        return True

    def verify_after_kill(self, n):
        where = f"{self.point}:{n}"
        problem = kill_harness.check_problem(self.index_dir)
        self.test.assertIsNone(problem, f"{where}: {problem}")
        orphaned = kill_harness.orphans(self.index_dir)
        temporary = kill_harness.temporary_files(self.index_dir)
        server, ready = kill_harness.started(self.home)
        self.test.assertTrue(ready, f"{where}: no restart: {server.lines[-10:]}")
        client = server.connect()
        actual = kill_harness.documents_of(client)
        problem = kill_harness.state_problem(actual, self.workload.acceptable())
        self.test.assertIsNone(problem, f"{where}: {problem}")
        # Opening the database removed what an interrupted atomic write left.
        self.test.assertEqual(kill_harness.temporary_files(self.index_dir), [],
                              f"{where}: temporary files left after the reopen")
        self.tmp_removed += len(temporary)
        self.workload.acked, self.workload.pending = actual, None
        # The next commit collects what the kill left unreferenced.
        client.result("index.commit")
        left = orphaned & set(os.listdir(self.index_dir))
        self.test.assertEqual(left, set(), f"{where}: orphaned files not collected")
        self.collected += len(orphaned)
        client.close()
        self.stop_cleanly(server)
        # The commit at shutdown and the merges it ends leave a clean index too.
        problem = kill_harness.check_problem(self.index_dir)
        if problem:
            log = "\n".join(server.lines[-60:])
            self.test.fail(f"{where}: after the clean stop: {problem}\nserver log:\n{log}")

    def run(self):
        self.set_up_database()
        rounds = 0
        for n in passes_to_try():
            rounds += 1
            self.test.assertLess(rounds, MAX_ROUNDS, f"{self.point} still fires at pass {n}")
            if not self.run_armed(n):
                break
            self.kills += 1
            self.verify_after_kill(n)
        print(f"{self.point}: {self.kills} kills, no pass {n} in a run; {len(self.workload.acked)} "
              f"documents at the end; {self.collected} orphaned files collected; {self.tmp_removed} "
              f"temporary files removed on reopening", flush=True)
        self.test.assertGreater(self.kills, 0, f"{self.point} was never reached")


class KillHarnessTest(unittest.TestCase):
    """Negative controls: the checks of the loop must fail on wrong input."""

    def setUp(self):
        skip_unless_configured(self)

    def test_a_wrong_expected_set_is_reported(self):
        loop = KillLoop(self, "after_rename", SEED)
        loop.set_up_database()
        self.assertTrue(loop.run_armed(3))
        server, ready = kill_harness.started(loop.home)
        self.assertTrue(ready)
        self.addCleanup(server.stop)
        client = server.connect()
        self.addCleanup(client.close)
        actual = kill_harness.documents_of(client)
        self.assertIsNone(kill_harness.state_problem(actual, loop.workload.acceptable()))
        some_id = sorted(actual)[0]
        wrong = {
            "one document missing": {k: v for k, v in actual.items() if k != some_id},
            "one document too many": {**actual, "never-added": "amber"},
            "one body changed": {**actual, some_id: "changed"},
            "empty": {},
        }
        for name, state in wrong.items():
            with self.subTest(name):
                problem = kill_harness.state_problem(actual, [("wrong", state)])
                self.assertIsNotNone(problem)
                self.assertIn("match none", problem)

    def test_b_damaged_index_fails_the_check(self):
        loop = KillLoop(self, "after_rename", SEED)
        loop.set_up_database()
        self.assertIsNone(kill_harness.check_problem(loop.index_dir))
        victim = sorted(n for n in os.listdir(loop.index_dir) if n.endswith(".idx"))[0]
        path = os.path.join(loop.index_dir, victim)
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x55]))
        self.assertIsNotNone(kill_harness.check_problem(loop.index_dir))

    def test_c_point_never_passed_is_not_a_kill(self):
        loop = KillLoop(self, "no_such_point", SEED)
        loop.set_up_database()
        self.assertFalse(loop.run_armed(1))
        # So a point that is never reached fails its loop.
        with self.assertRaises(AssertionError):
            KillLoop(self, "no_such_point", SEED).run()


class KillPointsTest(unittest.TestCase):
    def setUp(self):
        skip_unless_configured(self)
        print(f"\nseed {SEED}, {'long' if LONG else 'short'} form", flush=True)


def make_test(index, point):
    def test(self):
        KillLoop(self, point, SEED + index).run()
    return test


for _index, _point in enumerate(POINTS):
    setattr(KillPointsTest, f"test_{_point}", make_test(_index, _point))


if __name__ == "__main__":
    unittest.main()
