"""Power loss: the server's base directory lives on an ext4 file system in a
loop image (mounted with noauto_da_alloc, so a rename does not flush data by
itself). A driver adds documents and commits, noting each acknowledged commit
outside the image. At a random moment the server is stopped (SIGSTOP), the
image copied (what the disk held at the power cut), and the server killed.
The copy is repaired with `e2fsck -fy`, mounted, and a second server started
on it: the database must open, pass vesk-check, and hold exactly the
documents of the last acknowledged commit, or of the one after it whose
acknowledgement the cut lost.

Negative control: the same run with data syncs turned into no-ops
(libeatmydata preloaded into the server) must be caught losing commits.

Short form: 5 runs (3 for the control); VESK_LONG_TESTS=1: 30 (5).
Needs root (loop devices and mounts); skipped otherwise. Every mount is
undone however a run ends.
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

from vesk_server import SERVER, Server

CHECK = os.environ.get("VESK_CHECK", "")
LONG = os.environ.get("VESK_LONG_TESTS", "") not in ("", "0")
SEED = int(os.environ.get("VESK_SEED", str(int(time.time()))))
EATMYDATA = "/usr/lib/x86_64-linux-gnu/libeatmydata.so"
IMAGE_MB = 96
BATCH = 20
FIELDS = [{"name": "id", "type": "str"}, {"name": "body", "type": "text"}]


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, timeout=120)


def mount_image(image, mountpoint):
    run("mount", "-o", "loop,noauto_da_alloc", image, mountpoint)


def unmount(mountpoint):
    """Unmounts, retrying while the killed server's files close; lazily as a
    last resort so that nothing stays mounted."""
    for _ in range(50):
        if not os.path.ismount(mountpoint):
            return
        if run("umount", mountpoint, check=False).returncode == 0:
            return
        time.sleep(0.1)
    run("umount", "-l", mountpoint, check=False)


def can_mount():
    if os.geteuid() != 0:
        return "needs root for loop mounts"
    probe = tempfile.mkdtemp(prefix="vesk-mnt-")
    image = probe + ".img"
    try:
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        run("mkfs.ext4", "-q", "-F", image)
        mount_image(image, probe)
        unmount(probe)
        return None
    except (subprocess.CalledProcessError, FileNotFoundError) as error:
        return f"cannot mount a loop image: {error}"
    finally:
        os.rmdir(probe)
        os.remove(image)


class Driver(threading.Thread):
    """Adds batches of BATCH documents, committing after each; `acked` lists
    the batches whose commit was acknowledged, `sent` the last batch whose
    commit was asked for."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.client = server.connect()
        self.acked = []
        self.sent = -1
        self.failure = None

    def run(self):
        batch = 0
        try:
            self.client.result("db.select", {"name": "p"})
            while True:
                documents = [{"id": f"{batch}-{j}", "body": f"power loss batch {batch} word{j}"}
                             for j in range(BATCH)]
                self.client.result("doc.add_batch", {"documents": documents})
                self.sent = batch
                self.client.result("index.commit")
                self.acked.append(batch)
                batch += 1
        except (ConnectionError, OSError, ValueError) as error:
            self.failure = error  # the server was stopped and killed
        except AssertionError as error:
            self.failure = error


class PowerLossTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SERVER or not CHECK:
            raise unittest.SkipTest("VESK_SERVER and VESK_CHECK must be set")
        reason = can_mount()
        if reason:
            raise unittest.SkipTest(reason)

    def setUp(self):
        self.acked_total = 0
        self.work = tempfile.mkdtemp(prefix="vesk-pl-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.work, True)
        print(f"seed {SEED}", flush=True)

    def one_cut(self, rng, iteration, preload=None):
        """One power cut; returns a text describing lost or invented data, or
        None when the recovered database is exact."""
        image = os.path.join(self.work, "disk.img")
        copy = os.path.join(self.work, "cut.img")
        mnt = os.path.join(self.work, "mnt")
        os.makedirs(mnt, exist_ok=True)
        with open(image, "wb") as f:
            f.truncate(IMAGE_MB << 20)
        run("mkfs.ext4", "-q", "-F", image)
        mount_image(image, mnt)
        self.addCleanup(unmount, mnt)
        home = os.path.join(self.work, f"home{iteration}")
        os.makedirs(home)
        data = os.path.join(mnt, "data")
        args = ["--dir", data, "--socket", os.path.join(home, "s", "vesk.sock")]
        env = {"ASAN_OPTIONS": "verify_asan_link_order=0", "LD_PRELOAD": preload} if preload else None
        server = Server(home, args=args, env=env)
        try:
            setup = server.connect()
            setup.result("db.create", {"name": "p", "schema": {"fields": FIELDS}})
            setup.close()
            driver = Driver(server)
            driver.start()
            time.sleep(rng.uniform(0.2, 2.0))
            server.proc.send_signal(signal.SIGSTOP)
            run("cp", "--sparse=always", image, copy)
            server.proc.kill()
            server.proc.wait()
            driver.join(30)
            driver.client.close()
        finally:
            server.stop()
        unmount(mnt)
        os.remove(image)

        fsck = run("e2fsck", "-fy", copy, check=False)
        if fsck.returncode >= 4:
            return f"e2fsck failed ({fsck.returncode}): {fsck.stdout[-500:]!r}"
        self.acked_total += len(driver.acked)
        if driver.failure is not None and not isinstance(driver.failure, (ConnectionError, OSError)):
            return f"the driver failed before the cut: {driver.failure}"
        mount_image(copy, mnt)
        try:
            return self.recovered_problem(home, data, driver)
        finally:
            unmount(mnt)
            os.remove(copy)

    def recovered_problem(self, home, data, driver):
        last = driver.acked[-1] if driver.acked else -1
        allowed = {last + 1, driver.sent + 1}  # batches the database may hold
        second_home = home + "-after"
        os.makedirs(second_home)
        server = Server(second_home, args=["--dir", data, "--socket",
                                           os.path.join(second_home, "s", "vesk.sock")],
                        wait_ready=False)
        try:
            server.wait_for_line("Vesk Indexer OpenRPC is ready")
            client = server.connect()
            self.addCleanup(client.close)
            selected = client.call("db.select", {"name": "p"})
            if "error" in selected:
                return f"database lost: {selected['error']} (acknowledged {len(driver.acked)} commits)"
            count = client.result("search.count", {"query": {"type": "all"}})["count"]
            if count % BATCH != 0 or count // BATCH not in allowed:
                return (f"{count} documents; acknowledged {last + 1} batches of {BATCH}, "
                        f"sent {driver.sent + 1}")
            batches = count // BATCH
            for batch, expected in ((batches - 1, 1), (batches, 0)):
                if batch < 0:
                    continue
                found = client.result("search.count", {"query": {
                    "type": "term", "field": "id", "value": f"{batch}-{BATCH - 1}"}})["count"]
                if found != expected:
                    return f"batch {batch}: {found} copies of its last document, expected {expected}"
        except AssertionError as error:
            return f"the recovered server failed: {error}"
        finally:
            server.stop()
        check = run(CHECK, os.path.join(data, "p"), check=False)
        if check.returncode != 0:
            return f"vesk-check: {check.stdout[-800:]!r}"
        leftovers = [n for n in os.listdir(os.path.join(data, "p")) if n.endswith(".tmp")]
        if leftovers:
            return f"temporary files left: {leftovers}"
        return None

    def test_acknowledged_commits_survive_power_loss(self):
        rng = random.Random(SEED)
        runs = 30 if LONG else 5
        problems = []
        for iteration in range(runs):
            problem = self.one_cut(rng, iteration)
            if problem:
                problems.append(f"run {iteration}: {problem}")
        print(f"{runs} power cuts after {self.acked_total} acknowledged commits, "
              f"{len(problems)} problems", flush=True)
        self.assertEqual(problems, [])

    def test_control_without_data_syncs_is_caught(self):
        if not os.path.exists(EATMYDATA):
            self.skipTest("libeatmydata is not installed")
        rng = random.Random(SEED + 1)
        runs = 5 if LONG else 3
        caught = []
        for iteration in range(runs):
            problem = self.one_cut(rng, 100 + iteration, preload=EATMYDATA)
            if problem:
                caught.append(problem)
        print(f"control: {len(caught)} of {runs} cuts after {self.acked_total} acknowledged "
              f"commits lost data: {caught}", flush=True)
        self.assertGreater(len(caught), 0, "the harness did not notice commits that were never synced")


if __name__ == "__main__":
    unittest.main()
