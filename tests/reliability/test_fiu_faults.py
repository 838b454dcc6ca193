"""The whole server under fiu-run, with I/O faults of the C library (fsync,
fdatasync, write with ENOSPC, rename, open) switched on and off at run time
through fiu-ctrl while a commit runs. Holds:
  - the commit that hits the fault answers an error (-32603 with the OS
    text), never success; after a failed sync, later commits fail too until
    the database is reopened;
  - another connection keeps being served, from the last commit;
  - after the fault is cleared and the database reopened, it holds exactly
    the documents of the successful commits and commits again;
  - after a restart without faults: the same documents, no temporary file
    left, and the offline checker finds the index clean.
A negative control first shows that switching a fault on does make a commit
fail (so that a fault that never reaches the server cannot pass for one that
is handled).

VESK_LONG_TESTS=1 runs every fault several times."""

import errno
import os
import shutil
import subprocess
import unittest

from disk_fault_support import (FIELDS, LONG, all_ids, asan_options_for_preload, check_problems,
                                count, docs, ids_of, preload_wrapper, reopen_writer, temp_files)
from vesk_server import SERVER, ServerTestCase, create_database

FIU_RUN = shutil.which("fiu-run")
FIU_CTRL = shutil.which("fiu-ctrl")

# (name, failure point, errno, whether it kills the writer). A failed sync
# kills the writer whatever it hit; the other faults kill it when they hit an
# indexing worker, but a commit that failed writing "meta.json" may be
# repeated.
FAULTS = [
    ("fdatasync fails with EIO", "posix/io/sync/fdatasync", errno.EIO, True),
    ("fsync fails with EIO", "posix/io/sync/fsync", errno.EIO, True),
    ("write fails with ENOSPC", "posix/io/rw/write", errno.ENOSPC, False),
    ("rename fails with EIO", "posix/io/dir/rename", errno.EIO, False),
    ("open fails with EACCES", "posix/io/oc/open", errno.EACCES, False),
]
NAME = "f"


def fiu_ctrl(pid, command):
    run = subprocess.run([FIU_CTRL, "-c", command, str(pid)], capture_output=True, text=True,
                         timeout=20)
    if run.returncode != 0:
        raise AssertionError(f"fiu-ctrl {command!r} failed: {run.stdout} {run.stderr}")


@unittest.skipUnless(FIU_RUN and FIU_CTRL, "fiu-run / fiu-ctrl not installed (Debian fiu-utils)")
class FiuFaultTest(ServerTestCase):
    def start_under_fiu(self):
        wrapper = preload_wrapper(SERVER, [FIU_RUN, "-x"])
        return self.start(wrapper=wrapper, env={"ASAN_OPTIONS": asan_options_for_preload()})

    def test_a_fault_switched_on_reaches_the_commit(self):
        # Negative control: the same commit passes with the fault off and
        # fails with it on; if preloading did not work, this fails.
        server = self.start_under_fiu()
        client = self.connect(server)
        create_database(client, NAME, FIELDS, docs(0, 5))
        client.result("doc.add_batch", {"documents": docs(5, 5)})
        fiu_ctrl(server.proc.pid, f"enable name=posix/io/rw/write,failinfo={errno.ENOSPC}")
        try:
            response = client.call("index.commit")
        finally:
            fiu_ctrl(server.proc.pid, "disable name=posix/io/rw/write")
        self.assertIn("error", response, "a commit with every write failing succeeded")

    def test_faults_switched_on_and_off_while_committing(self):
        server = self.start_under_fiu()
        pid = server.proc.pid
        writer = self.connect(server)
        reader = self.connect(server)
        first = docs(0, 20)
        create_database(writer, NAME, FIELDS, first)
        reader.result("db.select", {"name": NAME})
        committed = ids_of(first)
        next_id = len(first)
        rounds = 4 if LONG else 1
        faults_injected = 0
        for round_ in range(rounds):
            for name, point, err, kills in FAULTS:
                with self.subTest(fault=name, round=round_):
                    batch = docs(next_id, 10)
                    next_id += 10
                    writer.result("doc.add_batch", {"documents": batch})
                    fiu_ctrl(pid, f"enable name={point},failinfo={err}")
                    try:
                        response = writer.call("index.commit")
                        # Another connection is served meanwhile, from the
                        # last commit.
                        self.assertEqual(count(reader), len(committed))
                        self.assertTrue(reader.healthy())
                    finally:
                        fiu_ctrl(pid, f"disable name={point}")
                    faults_injected += 1
                    self.assertIn("error", response, f"the commit under '{name}' succeeded")
                    self.assertEqual(response["error"]["code"], -32603, response)
                    self.assertIn(os.strerror(err), response["error"]["message"])
                    again = writer.call("index.commit")
                    if kills:
                        # The writer stays dead with the fault gone.
                        self.assertIn("error", again, "a commit after a failed sync succeeded")
                    elif "result" in again:
                        committed |= ids_of(batch)

                    reopen_writer(writer, NAME)
                    self.assertEqual(all_ids(writer), committed)
                    self.assertEqual(all_ids(reader), committed)
                    batch = docs(next_id, 10)
                    next_id += 10
                    writer.result("doc.add_batch", {"documents": batch})
                    writer.result("index.commit")
                    committed |= ids_of(batch)
                    writer.result("index.reload")
                    self.assertEqual(all_ids(writer), committed)
        print(f"fiu: {faults_injected} faults switched on and off, {len(committed)} documents committed")

        server.stop()
        restarted = self.start_checked()
        client = self.connect(restarted)
        client.result("db.select", {"name": NAME})
        self.assertEqual(all_ids(client), committed)
        index_dir = os.path.join(restarted.data_dir, NAME)
        self.assertEqual(temp_files(index_dir), [])
        problems = check_problems(index_dir)
        self.assertIsNone(problems, problems)


if __name__ == "__main__":
    unittest.main()
