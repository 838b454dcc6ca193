"""The durability order of a commit, read from an strace log of the real
server: every file that the new "meta.json" names is data-synced before the
rename, the directory is synced after the last new file and after the
rename, the commit is answered only after that, and the base directory is
synced after a database directory is made and after one is deleted, before
the deletion is answered (commit_trace.py holds the rules).

The checker is tested first on a recorded trace (data/commit_trace.txt, the
creation and two commits of a small database, the second with a delete; cut
down by trim_trace.py) and on copies of it broken on purpose: each must
report its violation. Then the live test runs
the server under strace for a few commits (short form) or for enough
commits to merge (VESK_LONG_TESTS)."""

import os
import re
import shutil
import signal
import tempfile
import unittest

import commit_trace
import vesk_server

LONG = bool(os.environ.get("VESK_LONG_TESTS"))
STRACE = shutil.which("strace")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "commit_trace.txt")
FIXTURE_DIR = "/tmp/vesk-trace/data/t"
SEED_COMMITS = 40 if LONG else 3
TRACED = ("openat,write,pwrite64,fdatasync,fsync,rename,renameat,renameat2,mkdir,mkdirat,rmdir,unlinkat,"
          "sendto,sendmsg")


def fixture_lines():
    with open(FIXTURE, encoding="utf-8") as f:
        return f.read().splitlines()


def last_meta_rename(lines):
    return max(i for i, l in enumerate(lines) if re.search(r'rename\(.*"[^"]*/meta\.json"\)', l))


def move_rename_before_segment_sync(lines):
    """The last meta.json rename moved before the data sync of an .idx file
    it names (the sync is moved after the rename, so that the temporary
    file's bytes stay before it)."""
    rename = last_meta_rename(lines)
    sync = max(i for i in range(rename) if re.search(r"fdatasync\(\d+<[^>]*\.idx>\) = 0", lines[i]))
    out = list(lines)
    line = out.pop(sync)
    out.insert(rename, line)
    return out


def drop_lines(pattern_for):
    def mutate(lines):
        victims = pattern_for(lines)
        return [l for i, l in enumerate(lines) if i not in victims]
    return mutate


def directory_syncs_after_last_rename(lines):
    rename = last_meta_rename(lines)
    return {i for i in range(rename, len(lines)) if re.search(r"fsync\(\d+</tmp/vesk-trace/data/t>", lines[i])}


def directory_syncs_before_last_rename(lines):
    """Every directory sync between the last new segment file and the last
    meta.json rename."""
    rename = last_meta_rename(lines)
    created = max(i for i in range(rename) if re.search(r"O_CREAT.*= \d+<[^>]*/[0-9a-f]{32}\.", lines[i]))
    return {i for i in range(created, rename) if re.search(r"fsync\(\d+</tmp/vesk-trace/data/t>", lines[i])}


def move_last_commit_answer(offset):
    """The last commit answer moved to `offset` lines after the meta.json
    rename that precedes it (0: just before the rename, 1: just after)."""
    def mutate(lines):
        answer = max(i for i, l in enumerate(lines) if '<socket:' in l and 'result\\":{\\"opstamp\\"' in l)
        rename = max(i for i in range(answer) if re.search(r'rename\(.*"[^"]*/meta\.json"\)', lines[i]))
        out = list(lines)
        line = out.pop(answer)
        out.insert(rename + offset, line)
        return out
    return mutate


def parent_syncs_after_mkdir(lines):
    made = max(i for i, l in enumerate(lines) if l.split(None, 1)[1].startswith("mkdir("))
    return {i for i in range(made, len(lines)) if re.search(r"fsync\(\d+</tmp/vesk-trace/data>", lines[i])}


def data_syncs_of(suffix):
    def victims(lines):
        return {i for i, l in enumerate(lines) if re.search(r"fdatasync\(\d+<[^>]*" + re.escape(suffix) + ">", l)}
    return victims


def temp_meta_sync(lines):
    """The data sync of the temporary file renamed over meta.json last."""
    rename = last_meta_rename(lines)
    temp = re.search(r'rename\("([^"]*)"', lines[rename]).group(1)
    return {i for i, l in enumerate(lines) if f"fdatasync" in l and f"<{temp}>" in l}


def stop_children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return
    for child in children:
        try:
            os.kill(child, signal.SIGTERM)
        except ProcessLookupError:
            pass


class CommitTraceCheckerTest(unittest.TestCase):
    """Negative controls: the checker on the recorded trace and on copies of
    it with one rule broken."""

    def test_recorded_trace_passes(self):
        report = commit_trace.check_commit_order("\n".join(fixture_lines()), FIXTURE_DIR)
        self.assertEqual(report.violations, [])
        self.assertGreaterEqual(report.commits, 3)  # creation and two commits
        self.assertGreaterEqual(report.files, 14)   # two segments of seven files at least
        self.assertEqual(report.acks, 2)             # the two commits

    def test_broken_traces_are_reported(self):
        lines = fixture_lines()
        rows = [
            # (name, mutation, text expected in a violation)
            ("rename moved before a segment's data sync", move_rename_before_segment_sync,
             r"\.idx not data-synced before the rename"),
            ("segment .store never data-synced", drop_lines(data_syncs_of(".store")),
             r"\.store not data-synced before the rename"),
            ("delete file never data-synced", drop_lines(data_syncs_of(".del")),
             r"\.del not data-synced before the rename"),
            ("temporary meta.json never data-synced", drop_lines(temp_meta_sync),
             r"\.tmp\w+ not data-synced before the rename"),
            ("no directory sync before the rename", drop_lines(directory_syncs_before_last_rename),
             "directory not synced between its last new file and the rename"),
            ("no directory sync after the rename", drop_lines(directory_syncs_after_last_rename),
             "directory not synced after the rename"),
            ("commit answered right after the rename", move_last_commit_answer(1),
             "sent before the directory sync after the rename"),
            ("commit answered before the rename", move_last_commit_answer(0),
             "sent before its meta.json was renamed"),
            ("no parent directory sync after creating the index directory",
             drop_lines(parent_syncs_after_mkdir), "parent directory not synced"),
        ]
        for name, mutate, expected in rows:
            with self.subTest(name):
                broken = mutate(lines)
                self.assertNotEqual(broken, lines)
                report = commit_trace.check_commit_order("\n".join(broken), FIXTURE_DIR)
                self.assertTrue(any(re.search(expected, v) for v in report.violations),
                                f"{expected!r} not in {report.violations}")

    def test_split_calls_of_concurrent_threads_are_joined(self):
        # A data sync that returns only after the rename started does not count.
        trace = "\n".join([
            '7 openat(AT_FDCWD</r>, "/r/d/x.tmp", O_RDWR|O_CREAT|O_EXCL, 0600) = 3</r/d/x.tmp>',
            '7 write(3</r/d/x.tmp>, "{\\"segments\\": []}", 16) = 16',
            "7 fdatasync(3</r/d/x.tmp> <unfinished ...>",
            '8 rename("/r/d/x.tmp", "/r/d/meta.json") = 0',
            "7 <... fdatasync resumed>) = 0",
            "8 fsync(4</r/d>) = 0",
        ])
        report = commit_trace.check_commit_order(trace, "/r/d")
        self.assertEqual(report.commits, 1)
        self.assertEqual(len(report.violations), 1, report.violations)
        self.assertIn("x.tmp not data-synced", report.violations[0])
        self.assertEqual(commit_trace.decode_string(r"a\"\\\n\0\377\x41"), b'a"\\\n\0\xffA')


    def test_a_removal_is_synced_before_it_is_answered(self):
        removal = ['7 unlinkat(AT_FDCWD</r>, "/r/d/x/meta.json", 0) = 0',
                   '7 unlinkat(AT_FDCWD</r>, "/r/d/x", AT_REMOVEDIR) = 0']
        answer = '9 sendto(5<socket:[1]>, "{\\"id\\":\\"del\\",\\"result\\":{}}\\n", 30, 0, NULL, 0) = 30'
        rows = [
            # (name, lines after the removal, text expected in a violation or None)
            ("synced", ['7 fsync(4</r/d>) = 0', answer], None),
            ("never synced", [answer], "parent directory not synced"),
            ("index directory synced instead", ['7 fsync(4</r/d/x>) = 0', answer],
             "parent directory not synced"),
            ("answered while the sync runs", ['7 fsync(4</r/d> <unfinished ...>', answer,
                                              '7 <... fsync resumed>) = 0'],
             "parent directory not synced"),
            ("never answered", ['7 fsync(4</r/d>) = 0'], "no answer"),
        ]
        for name, after, expected in rows:
            with self.subTest(name):
                violations = commit_trace.check_removal_synced("\n".join(removal + after), "/r/d/x",
                                                               b'"id":"del"')
                if expected is None:
                    self.assertEqual(violations, [])
                else:
                    self.assertTrue(any(expected in v for v in violations), violations)
        self.assertEqual(commit_trace.check_removal_synced("\n".join(removal), "/r/d/y", b"del"),
                         ["no removal of /r/d/y in the trace"])


class DurabilityOrderTest(vesk_server.ServerTestCase):
    def test_commit_syncs_every_named_file_before_the_rename(self):
        if not STRACE:
            self.skipTest("strace is not installed (scripts/bootstrap installs it)")
        trace_path = os.path.join(self.home, "trace.txt")
        data_dir = os.path.join(self.home, "data")
        strace_args = ["-f", "-y", "-s", "65536", "-o", trace_path, "-e", f"trace={TRACED}",
                       vesk_server.SERVER, "--dir", data_dir, "--socket",
                       os.path.join(self.home, "s", "vesk.sock")]
        saved = vesk_server.SERVER
        vesk_server.SERVER = STRACE
        try:
            # LeakSanitizer cannot run under ptrace.
            asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
            server = self.start(args=strace_args, env={"ASAN_OPTIONS": asan})
        finally:
            vesk_server.SERVER = saved
        # SIGTERM to strace detaches it and leaves the server running: stop
        # the server itself if the test ends early.
        self.addCleanup(stop_children, server.proc.pid)
        client = self.connect(server)
        self.create_database(client, "t", [{"name": "id", "type": "str"}, {"name": "body", "type": "text"}],
                             commit=False)
        for i in range(SEED_COMMITS):
            client.result("doc.add_batch", {"documents": [{"id": f"{i}-{j}", "body": f"word{j} w{i}"}
                                                          for j in range(3)]})
            if i > 0:
                client.result("doc.delete", {"field": "id", "value": f"{i - 1}-0"})
            client.result("index.commit")
        client.result("index.reload")
        self.assertEqual(client.result("db.info")["doc_count"], 3 * SEED_COMMITS - (SEED_COMMITS - 1))
        self.create_database(client, "gone", [{"name": "body", "type": "text"}], commit=True)
        deleted = client.call("db.delete", {"name": "gone"}, id="delete-gone")
        self.assertIn("result", deleted)
        client.result("server.exit")
        self.assertEqual(server.wait_exit(), 0, server.stderr[-3000:])
        with open(trace_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        report = commit_trace.check_commit_order(text, os.path.join(data_dir, "t"))
        print(f"\n{report.commits} meta.json replacements, {report.files} segment files and "
              f"{report.acks} commit answers checked", flush=True)
        self.assertEqual(report.violations, [])
        # Creation, the commits and the commit at shutdown.
        self.assertGreaterEqual(report.commits, SEED_COMMITS + 1)
        self.assertGreaterEqual(report.files, 7 * SEED_COMMITS)
        self.assertGreaterEqual(report.acks, SEED_COMMITS)
        self.assertEqual(commit_trace.check_removal_synced(text, os.path.join(data_dir, "gone"),
                                                           b'"id":"delete-gone"'), [])


if __name__ == "__main__":
    unittest.main()
