"""The server on a disk that fills up or turns read-only: a small tmpfs and a
small ext4 image (loop mount), mounted over the server's data directory.
Index until a commit fails; it answers -32603 with the OS text, searches
keep answering from the last commit; free space (a balloon file made before
the server started), reopen the database and commit again. On ext4 the
file system is also remounted read-only mid-run, then read-write. After a
restart the database holds exactly the documents of the successful commits,
no temporary file is left and the offline checker finds it clean.

Needs root (mount); skips with the reason otherwise. Every mount and loop
device is undone in a cleanup, also when the test fails.

VESK_LONG_TESTS=1 fills and frees the disk several times."""

import errno
import os
import subprocess
import unittest

from disk_fault_support import (FIELDS, LONG, all_ids, check_problems, count, docs, ids_of,
                                reopen_writer, temp_files)
from vesk_server import ServerTestCase, create_database

NAME = "full"
BATCH = 150           # documents per commit
MAX_BATCHES = 400     # a disk that never fills fails the test
BALLOON = ".balloon"  # hidden, so that no database listing sees it
BALLOON_BYTES = 1 << 20


def run(*command):
    return subprocess.run(list(command), capture_output=True, text=True, timeout=60)


class DiskTestCase(ServerTestCase):
    """Mounts a small file system over the data directory before the server
    starts."""

    def mount(self, mountpoint):
        raise NotImplementedError

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        self.data_dir = os.path.join(self.home, "data")
        os.makedirs(self.data_dir)
        self.mount(self.data_dir)
        with open(os.path.join(self.data_dir, BALLOON), "wb") as f:
            f.write(os.urandom(BALLOON_BYTES))
            f.flush()
            os.fsync(f.fileno())

    def umount_later(self, mountpoint):
        def umount():
            if run("umount", mountpoint).returncode != 0:
                # Still busy (a server that did not exit): detach lazily.
                run("umount", "-l", mountpoint)
        self.addCleanup(umount)

    def fill_until_a_commit_fails(self, writer, reader, committed, next_id):
        """Adds and commits batches until a commit fails; checks the failure
        and that searches still answer. Returns (committed ids, next id)."""
        for _ in range(MAX_BATCHES):
            batch = docs(next_id, BATCH, words=40)
            next_id += BATCH
            added = writer.call("doc.add_batch", {"documents": batch})
            if "error" in added:
                # A worker that hit the full disk while the batch was still
                # being sent has killed the writer: the add says so, and the
                # commit below reports why.
                self.assertEqual(added["error"]["code"], -32603, added)
                self.assertIn("An index writer was killed", added["error"]["message"])
            response = writer.call("index.commit")
            if "error" in response:
                self.assertEqual(response["error"]["code"], -32603, response)
                self.assertIn(os.strerror(errno.ENOSPC), response["error"]["message"])
                self.assertEqual(count(reader), len(committed))
                reader.result("index.reload")
                self.assertEqual(all_ids(reader), committed)
                return committed, next_id
            committed = committed | ids_of(batch)
            writer.result("index.reload")
        self.fail(f"no commit failed in {MAX_BATCHES} batches of {BATCH} documents")

    def commit_again(self, writer, committed, next_id):
        reopen_writer(writer, NAME)
        self.assertEqual(all_ids(writer), committed)
        batch = docs(next_id, 10)
        writer.result("doc.add_batch", {"documents": batch})
        writer.result("index.commit")
        writer.result("index.reload")
        committed = committed | ids_of(batch)
        self.assertEqual(all_ids(writer), committed)
        return committed, next_id + 10

    def check_after_restart(self, server, committed):
        restarted = self.restart(server)
        client = self.connect(restarted)
        client.result("db.select", {"name": NAME})
        self.assertEqual(all_ids(client), committed)
        index_dir = os.path.join(self.data_dir, NAME)
        self.assertEqual(temp_files(index_dir), [])
        problems = check_problems(index_dir)
        self.assertIsNone(problems, problems)
        return restarted

    def start_with_database(self, count):
        """A server with NAME committed holding `count` documents, a writing
        and a reading connection on it; (server, writer, reader, committed
        ids, next id)."""
        server = self.start_checked()
        writer = self.connect(server)
        reader = self.connect(server)
        first = docs(0, count)
        create_database(writer, NAME, FIELDS, first)
        reader.result("db.select", {"name": NAME})
        return server, writer, reader, ids_of(first), len(first)

    def fill_free_and_commit(self):
        server, writer, reader, committed, next_id = self.start_with_database(10)
        for cycle in range(3 if LONG else 1):
            balloon = os.path.join(self.data_dir, BALLOON)
            if not os.path.exists(balloon):
                try:
                    with open(balloon, "wb") as f:
                        f.write(os.urandom(BALLOON_BYTES))
                except OSError:
                    pass  # as much as fits: the disk fills sooner
            committed, next_id = self.fill_until_a_commit_fails(writer, reader, committed, next_id)
            os.remove(balloon)
            committed, next_id = self.commit_again(writer, committed, next_id)
        print(f"{type(self).__name__}: {len(committed)} documents committed")
        return self.check_after_restart(server, committed), committed, next_id


class TmpfsFullTest(DiskTestCase):
    SIZE = "3m"

    def mount(self, mountpoint):
        result = run("mount", "-t", "tmpfs", "-o", f"size={self.SIZE}", "tmpfs", mountpoint)
        if result.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {result.stderr.strip()}")
        self.umount_later(mountpoint)

    def test_a_full_tmpfs_fails_a_commit_and_frees_up(self):
        self.fill_free_and_commit()


class Ext4FullTest(DiskTestCase):
    SIZE_BYTES = 8 << 20

    def mount(self, mountpoint):
        image = os.path.join(self.home, "disk.img")
        with open(image, "wb") as f:
            f.truncate(self.SIZE_BYTES)
        made = run("mkfs.ext4", "-q", "-F", image)
        if made.returncode != 0:
            self.skipTest(f"mkfs.ext4 failed: {made.stderr.strip()}")
        # A loop device of its own, so that the cleanup can detach exactly it.
        attached = run("losetup", "--find", "--show", image)
        if attached.returncode != 0:
            self.skipTest(f"no loop device: {attached.stderr.strip()}")
        device = attached.stdout.strip()
        self.addCleanup(run, "losetup", "-d", device)
        mounted = run("mount", "-t", "ext4", device, mountpoint)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount the ext4 image: {mounted.stderr.strip()}")
        self.umount_later(mountpoint)
        self.mountpoint = mountpoint

    def test_a_full_ext4_fails_a_commit_and_frees_up(self):
        self.fill_free_and_commit()

    def test_a_read_only_remount_fails_commits_until_read_write(self):
        server, writer, reader, committed, next_id = self.start_with_database(30)
        for cycle in range(3 if LONG else 1):
            # Remounted between commits: no file is open for writing then
            # (the indexing workers open a segment's files with its first
            # document), else the kernel refuses with "busy".
            remounted = run("mount", "-o", "remount,ro", self.mountpoint)
            # The index writer holds its lock file open read-only, so that
            # the kernel lets the file system be made read-only.
            self.assertEqual(remounted.returncode, 0,
                             f"cannot remount read-only while the server runs: {remounted.stderr}")
            try:
                batch = docs(next_id, 20)
                next_id += 20
                added = writer.call("doc.add_batch", {"documents": batch})
                response = writer.call("index.commit") if "result" in added else added
                self.assertEqual(count(reader), len(committed))
                self.assertEqual(all_ids(reader), committed)
            finally:
                back = run("mount", "-o", "remount,rw", self.mountpoint)
                self.assertEqual(back.returncode, 0, back.stderr)
            self.assertIn("error", response, "a commit on a read-only file system succeeded")
            self.assertEqual(response["error"]["code"], -32603, response)
            self.assertIn(os.strerror(errno.EROFS), response["error"]["message"])
            committed, next_id = self.commit_again(writer, committed, next_id)
        self.check_after_restart(server, committed)


if __name__ == "__main__":
    unittest.main()
