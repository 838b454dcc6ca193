"""Hostile paths: refused database names, symbolic links inside the base
directory that point outside it (to a directory, to a file, to a real index
of another server, dangling), and link loops inside a database directory,
sent through db.create, db.select, db.close, db.delete, db.info and db.list.

A sentinel tree beside the base directory (plain files, nested directories
and a whole base directory with committed indexes) is fingerprinted before
and after: the listing, with kinds, sizes, modes and link targets, and the
SHA-256 of every file. It must not change: nothing outside the base
directory is created, changed or deleted; db.delete of a link removes at
most the link. Every answer arrives within 2 s and the server stays healthy.
"""

import hashlib
import os
import time
import unittest

from vesk_server import Server, ServerTestCase, create_database

ANSWER_LIMIT_S = 2.0
FIELDS = [{"name": "id", "type": "str"}, {"name": "body", "type": "text"}]
DOCS = [{"id": str(i), "body": f"hostile path document {i}"} for i in range(5)]

REFUSED_NAMES = ["", ".", "..", "/", "a/b", "../sentinel", "../sentinel/base/outside", "..//sentinel",
                 "./real", "real/", "real/loop", "real/loop/loop", "/tmp", "a\0b", "..\0",
                 "sentinel\0/x"]


def fingerprint(root):
    """path -> (kind, size, mode, link target or SHA-256) of everything
    below `root`, without following links."""
    out = {}
    for directory, dirs, files in os.walk(root, followlinks=False):
        for name in dirs + files:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = ("link", st.st_size, st.st_mode, os.readlink(path))
            elif os.path.isdir(path):
                out[rel] = ("dir", 0, st.st_mode, None)
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                out[rel] = ("file", st.st_size, st.st_mode, digest)
    return out


def tree_size(root):
    """The size a database directory has: every file and link counted by its
    own metadata, links not followed."""
    total = 0
    for directory, dirs, files in os.walk(root, followlinks=False):
        for name in dirs + files:
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isdir(path):
                total += os.lstat(path).st_size
    return total


class HostilePathsTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.sentinel = os.path.join(self.home, "sentinel")
        self.make_sentinel()
        self.before = fingerprint(self.sentinel)
        self.server = self.start_checked()
        self.base = self.server.data_dir
        create_database(self.connect(self.server), "real", FIELDS, DOCS)
        # The connection of the test has nothing selected.
        self.client = self.connect(self.server)
        self.make_links()
        self.home_before = sorted(os.listdir(self.home))

    def make_sentinel(self):
        """Files, directories and a base directory with committed indexes of
        another server (stopped), all outside the base directory."""
        os.makedirs(os.path.join(self.sentinel, "nested", "deeper"))
        for rel, data in [("file.txt", b"sentinel file\n"), ("nested/a.bin", bytes(range(256)) * 16),
                          ("nested/deeper/meta.json", b"{not an index}"),
                          ("nested/deeper/empty", b"")]:
            with open(os.path.join(self.sentinel, rel), "wb") as f:
                f.write(data)
        socket_path = os.path.join(self.home, "s", "other.sock")
        other = Server(self.home, args=["--dir", os.path.join(self.sentinel, "base"), "--socket", socket_path])
        try:
            other.socket_path = socket_path
            client = other.connect()
            try:
                create_database(client, "outside", FIELDS, DOCS)
            finally:
                client.close()
        finally:
            other.stop()
        self.assertIn("outside", os.listdir(os.path.join(self.sentinel, "base")))

    def make_links(self):
        s = self.sentinel
        self.links = {
            "to_dir": s,
            "to_nested": os.path.join(s, "nested"),
            "to_meta_dir": os.path.join(s, "nested", "deeper"),
            "to_index": os.path.join(s, "base", "outside"),
            "to_base": os.path.join(s, "base"),
            "to_file": os.path.join(s, "file.txt"),
            "relative": "../sentinel/base/outside",
            "dangling": os.path.join(self.home, "nowhere"),
            "dangling_inside": os.path.join(s, "nested", "new_dir"),
            "self_loop": "self_loop",
            "to_home": self.home,
        }
        for name, target in self.links.items():
            os.symlink(target, os.path.join(self.base, name))
        # Loops and escapes inside a database directory.
        real = os.path.join(self.base, "real")
        for name, target in [("loop", "."), ("loop_abs", real), ("up", ".."), ("upup", "../.."),
                             ("out", s), ("out_index", os.path.join(s, "base", "outside")),
                             ("self", "self"), ("sub/back", "..")]:
            os.makedirs(os.path.dirname(os.path.join(real, name)), exist_ok=True)
            os.symlink(target, os.path.join(real, name))

    def call(self, method, params=None):
        """The answer of one call, which must come within the limit."""
        start = time.monotonic()
        response = self.client.call(method, params)
        elapsed = time.monotonic() - start
        self.assertLess(elapsed, ANSWER_LIMIT_S, f"{method} {params!r} took {elapsed:.2f} s")
        self.assertIn("result" if "result" in response else "error", response)
        return response

    def assert_untouched(self):
        self.assertEqual(fingerprint(self.sentinel), self.before)
        self.assertEqual(sorted(os.listdir(self.home)), self.home_before)
        self.assertFalse(os.path.lexists(os.path.join(self.home, "nowhere")))
        self.assertTrue(self.client.healthy())
        self.assertEqual(self.call("server.ping")["result"]["status"], "ok")

    def test_refused_names_through_every_method(self):
        for name in REFUSED_NAMES:
            with self.subTest(name=name):
                response = self.call("db.create", {"name": name, "schema": {"fields": FIELDS}})
                self.assertIn("error", response)
                for method in ("db.select", "db.close", "db.delete"):
                    response = self.call(method, {"name": name})
                    self.assertEqual(response.get("error", {}).get("code"), -32001, (method, response))
                # Nothing selected: db.info refuses.
                self.assertIn("error", self.call("db.info"))
                self.assert_untouched()
        names = [e["name"] for e in self.call("db.list")["result"]["databases"]]
        self.assertIn("real", names)
        self.assertTrue(os.path.isdir(os.path.join(self.base, "real")))
        self.assert_untouched()

    def test_links_to_outside_through_every_method(self):
        for name in self.links:
            with self.subTest(name=name):
                # Something is there: create refuses without following it.
                response = self.call("db.create", {"name": name, "schema": {"fields": FIELDS}})
                self.assertEqual(response.get("error", {}).get("code"), -32002, response)
                # No link to outside the base directory is a database.
                selected = self.call("db.select", {"name": name})
                self.assertIn("error", selected)
                self.assertIn("error", self.call("db.info"))
                closed = self.call("db.close", {"name": name})
                self.assertEqual(closed.get("result"), {"success": True, "was_open": False}, closed)
                self.call("db.list")
                self.assert_untouched()
        listed = [e["name"] for e in self.call("db.list")["result"]["databases"]]
        self.assertEqual(sorted(n for n in listed if n in self.links), [])
        self.assertEqual(self.call("server.stats")["result"]["databases"], len(listed))
        # Deleting a link removes the link, and nothing it points to.
        for name in self.links:
            with self.subTest(delete=name):
                self.assertEqual(self.call("db.delete", {"name": name}).get("result"), {"success": True})
                self.assertFalse(os.path.lexists(os.path.join(self.base, name)))
                self.assert_untouched()
        self.assertEqual(sorted(os.listdir(self.base)), sorted(["demo", "real"]))

    def test_link_loops_inside_a_database(self):
        real = os.path.join(self.base, "real")
        for round_ in range(2):
            with self.subTest(round=round_):
                selected = self.call("db.select", {"name": "real"})
                self.assertEqual(selected["result"]["doc_count"], len(DOCS), selected)
                info = self.call("db.info")["result"]
                # Each file counted once; links that loop or leave the
                # database count as themselves.
                self.assertEqual(info["size_bytes"], tree_size(real))
                listed = {e["name"]: e for e in self.call("db.list")["result"]["databases"]}
                self.assertEqual(listed["real"]["size_bytes"], tree_size(real))
                self.assertEqual(listed["real"]["doc_count"], len(DOCS))
                self.assertEqual(self.call("db.close", {"name": "real"})["result"]["success"], True)
                self.assert_untouched()
        # Writing through the database with its loops still works.
        self.call("db.select", {"name": "real"})
        self.assertIn("result", self.call("doc.add", {"document": {"id": "x", "body": "more"}}))
        self.assertIn("result", self.call("index.commit"))
        self.assert_untouched()
        self.assertEqual(self.call("db.delete", {"name": "real"}).get("result"), {"success": True})
        self.assertFalse(os.path.lexists(real))
        self.assert_untouched()
        self.assertIn("error", self.call("db.info"))

    def test_links_between_databases_inside_the_base_directory(self):
        # An alias of an open database cannot take its writer; once the
        # database is closed, the alias opens the same files. Deleting the
        # alias removes only the link.
        os.symlink("real", os.path.join(self.base, "alias"))
        self.assertIn("error", self.call("db.select", {"name": "alias"}))
        self.call("db.close", {"name": "real"})
        selected = self.call("db.select", {"name": "alias"})
        self.assertEqual(selected.get("result", {}).get("doc_count"), len(DOCS), selected)
        self.call("db.list")
        self.assertEqual(self.call("db.delete", {"name": "alias"}).get("result"), {"success": True})
        self.assertFalse(os.path.lexists(os.path.join(self.base, "alias")))
        self.assertEqual(self.call("db.select", {"name": "real"})["result"]["doc_count"], len(DOCS))
        self.assert_untouched()


if __name__ == "__main__":
    unittest.main()
