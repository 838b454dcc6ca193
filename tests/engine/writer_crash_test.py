"""Crash test of the index writer: the driver indexes, deletes and commits a
seeded stream in one index directory and is killed with SIGKILL at random
moments; after each kill the index is reopened, every file of every
committed segment must pass its footer check, and the documents must be
those of the last acknowledged commit or of the commit that was under way.
The next run continues in the same directory (recovering from the crash).

VESK_CRASH_DRIVER names the driver binary. 50 kills by default; 1,000 with
VESK_LONG_TESTS set (or VESK_CRASH_KILLS=N).
"""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

DRIVER = os.environ.get("VESK_CRASH_DRIVER", "")
SEED = 20261216


def parse(lines):
    """The driver's 'prepare'/'commit'/'state' lines as tuples."""
    out = []
    for line in lines:
        parts = line.split()
        if parts and parts[0] in ("prepare", "commit", "state"):
            out.append((parts[0], *map(int, parts[1:])))
    return out


class WriterCrashTest(unittest.TestCase):
    def setUp(self):
        if not DRIVER:
            self.skipTest("VESK_CRASH_DRIVER is not set")
        self.dir = tempfile.mkdtemp(prefix="vesk-crash-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def verify(self):
        proc = subprocess.run([DRIVER, "verify", self.dir], capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, f"verify failed: {proc.stdout}{proc.stderr}")
        states = [e for e in parse(proc.stdout.splitlines()) if e[0] == "state"]
        self.assertEqual(len(states), 1, proc.stdout)
        return states[0][1:]

    def test_killed_writer_leaves_the_last_acknowledged_commit_or_a_later_one(self):
        kills = int(os.environ.get("VESK_CRASH_KILLS", "1000" if os.environ.get("VESK_LONG_TESTS") else "50"))
        rng = random.Random(SEED)
        print(f"seed {SEED}, {kills} kills")
        # What the index held after the last verification: (opstamp, count, hash).
        last = self.verify()
        killed = 0
        finished = 0
        landed_unacknowledged = 0
        for round_ in range(kills):
            proc = subprocess.Popen([DRIVER, "run", self.dir, str(rng.randrange(1 << 31)), "400"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            # Every line is read by these threads (and only by them), so
            # that no acknowledged commit is lost in a buffer.
            lines, errors = [], []
            readers = [threading.Thread(target=lambda f=f, sink=sink: sink.extend(f), daemon=True)
                       for f, sink in ((proc.stdout, lines), (proc.stderr, errors))]
            for reader in readers:
                reader.start()
            # Let the driver get some way (a random number of its output
            # lines), then kill it after a short random delay: before, inside
            # or after a commit.
            wanted = rng.randrange(0, 9)
            while len(lines) < wanted and proc.poll() is None:
                time.sleep(0.0005)
            # Right after a "prepare" line the commit is under way: kill soon
            # to land inside it.
            in_commit = bool(lines) and lines[-1].startswith("prepare")
            time.sleep(rng.uniform(0.0, 0.005 if in_commit else 0.03))
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
                killed += 1
            proc.wait(timeout=120)
            for reader in readers:
                reader.join(timeout=120)
            proc.stdout.close()
            proc.stderr.close()
            out, err = "".join(lines), "".join(errors)
            if proc.returncode == 0:
                finished += 1
            else:
                self.assertEqual(proc.returncode, -signal.SIGKILL, f"round {round_}: driver failed: {err}")
            events = parse(out.splitlines())
            # Acceptable states: the last acknowledged commit (or, without one in
            # this run, what the index held before it) and the commit under way.
            acknowledged = last
            pending = None
            for event in events:
                if event[0] == "prepare":
                    pending = event[1:]
                elif event[0] == "commit":
                    acknowledged = event[1:]
                    pending = None
            state = self.verify()
            if state == acknowledged:
                pass
            else:
                self.assertIsNotNone(pending, f"round {round_}: state {state}, acknowledged {acknowledged}")
                self.assertEqual(state[1:], pending, f"round {round_}: state {state}, pending {pending}")
                self.assertGreater(state[0], acknowledged[0], f"round {round_}")
                landed_unacknowledged += 1
            last = state
        print(f"{killed} killed, {finished} finished on their own, {landed_unacknowledged} commits "
              f"landed without their acknowledgement; last state {last}")
        self.assertGreater(last[0], 0, "the runs must get as far as committing")
        self.assertGreater(killed, kills // 2, "most runs must be killed while working")


if __name__ == "__main__":
    unittest.main()
