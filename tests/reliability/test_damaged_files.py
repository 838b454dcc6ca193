"""Damaged files under the server.

A reference database (three commits, so three segments, then deletes) is
copied once per damage: one file of every kind (each segment component, a
delete file, "meta.json", ".managed.json") truncated to 0, 3, 4, 7, 8, half
and length - 1 bytes, its last byte flipped, random bytes flipped, or a 4 KiB
block zeroed. One server is started over all the copies, and every copy gets
the same battery: select, info, every query type with its stored documents,
counts and the list of databases. Every request must be answered (a result or
an error) within 5 s, the server must stay healthy and stop cleanly, and
vesk-check must name the damaged file of every copy.

Short form: one file of every kind (the largest). VESK_LONG_TESTS=1: every
file of the database, and three random flips per file.
"""

import json
import os
import random
import shutil
import subprocess
import time
import unittest

from vesk_server import SERVER, Client, Server, ServerTestCase, clean_exit_problem

CHECK = os.environ.get("VESK_CHECK", "")
LONG = os.environ.get("VESK_LONG_TESTS", "") not in ("", "0")
SEED = int(os.environ.get("VESK_SEED", "20261216"))
ANSWER_LIMIT_S = 5.0

FIELDS = [
    {"name": "id", "type": "str"},
    {"name": "title", "type": "text"},
    {"name": "body", "type": "text"},
    {"name": "year", "type": "u64", "fast": True},
    {"name": "meta", "type": "json"},
]
WORDS = ("river stone quiet lantern amber falcon meadow copper harbor violet ember "
         "silver thunder willow orchard marble canyon").split()


def make_documents(rng, first, count):
    documents = []
    for n in range(first, first + count):
        body = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 40)))
        documents.append({"id": f"d{n}", "title": " ".join(rng.sample(WORDS, 2)), "body": body,
                          "year": 1900 + n % 150, "meta": {"n": n, "tag": rng.choice(WORDS)}})
    return documents


BATTERY_QUERIES = [
    {"type": "term", "field": "id", "value": "d7"},
    {"type": "match", "field": "body", "value": "river stone"},
    {"type": "phrase", "field": "body", "value": "quiet lantern"},
    {"type": "fuzzy", "field": "body", "value": "ambr", "distance": 1},
    {"type": "regex", "field": "body", "value": "c.*r"},
    {"type": "prefix", "field": "title", "value": "ma"},
    {"type": "range", "field": "year", "gte": 1910, "lt": 1990},
    {"type": "boolean", "must": [{"type": "match", "field": "body", "value": "ember"}],
     "must_not": [{"type": "term", "field": "id", "value": "d3"}]},
    {"type": "boost", "boost": 2.5, "query": {"type": "match", "field": "title", "value": "willow"}},
    {"type": "all"},
]


def damages(size, rng):
    """(name, function of the file's bytes -> damaged bytes) for a file of
    `size` bytes; truncations past the end are left out."""
    cases = []
    for length in (0, 3, 4, 7, 8, size // 2, size - 1):
        if 0 <= length < size:
            cases.append((f"truncated to {length}", lambda b, n=length: b[:n]))
    if size == 0:
        return cases

    def flip_last(b):
        return b[:-1] + bytes([b[-1] ^ 0xFF])

    def flip_random(b, positions):
        out = bytearray(b)
        for p in positions:
            out[p] ^= 0xFF
        return bytes(out)

    def zero_block(b, start):
        return b[:start] + bytes(min(4096, len(b) - start)) + b[start + 4096:]

    cases.append(("last byte flipped", flip_last))
    for round_ in range(3 if LONG else 1):
        positions = sorted(rng.sample(range(size), min(size, 8)))
        cases.append((f"bytes {positions} flipped", lambda b, p=positions: flip_random(b, p)))
    start = rng.randrange(0, max(1, size - 4096 + 1)) // 4096 * 4096 if size > 4096 else 0
    cases.append((f"4 KiB zeroed at {start}", lambda b, s=start: zero_block(b, s)))
    return cases


def same_json(name, original, damaged):
    """True when a JSON file's damage left its content as it was (the
    trailing newline cut off)."""
    if not name.endswith(".json"):
        return False
    try:
        return json.loads(damaged) == json.loads(original)
    except ValueError:
        return False


def file_kind(name):
    """'meta.json', '.managed.json', 'del', or a segment component's extension."""
    if name in ("meta.json", ".managed.json"):
        return name
    return name.rsplit(".", 1)[-1]


class DamagedFilesTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        if not CHECK:
            self.skipTest("VESK_CHECK is not set")

    def build_reference(self):
        """The reference database "ref" under its own home; returns its
        directory. Three commits of 60 documents, then deletes in two of the
        segments, committed."""
        rng = random.Random(SEED)
        home = os.path.join(self.home, "ref")
        os.makedirs(home)
        server = Server(home)
        try:
            client = server.connect()
            client.result("db.create", {"name": "ref", "schema": {"fields": FIELDS}})
            client.result("db.select", {"name": "ref"})
            for batch in range(3):
                client.result("doc.add_batch", {"documents": make_documents(rng, batch * 60, 60)})
                client.result("index.commit")
            for n in (3, 70, 71, 150):
                client.result("doc.delete", {"field": "id", "value": f"d{n}"})
            client.result("index.commit")
            client.close()
        finally:
            problem = clean_exit_problem(server)
            server.stop()
        self.assertIsNone(problem, problem)
        return os.path.join(server.data_dir, "ref")

    def pick_files(self, reference):
        names = sorted(n for n in os.listdir(reference)
                       if os.path.isfile(os.path.join(reference, n))
                       and (not n.startswith(".") or n == ".managed.json"))
        kinds = {}
        for name in names:
            kinds.setdefault(file_kind(name), []).append(name)
        self.assertIn("del", kinds, f"no delete file in {names}")
        self.assertIn(".managed.json", kinds)
        if LONG:
            return names
        # The largest file of every kind.
        return [max(group, key=lambda n: os.path.getsize(os.path.join(reference, n)))
                for group in kinds.values()]

    def make_copies(self, reference, data_dir):
        """One damaged copy of `reference` per (file, damage), as databases of
        `data_dir`; returns [(database name, file name, damage name)]."""
        rng = random.Random(SEED)
        copies = []
        for name in self.pick_files(reference):
            with open(os.path.join(reference, name), "rb") as f:
                original = f.read()
            for damage_name, damage in damages(len(original), rng):
                damaged = damage(original)
                if damaged == original or same_json(name, original, damaged):
                    continue
                database = f"c{len(copies)}"
                target = os.path.join(data_dir, database)
                shutil.copytree(reference, target)
                with open(os.path.join(target, name), "wb") as f:
                    f.write(damaged)
                copies.append((database, name, damage_name))
        return copies

    def timed(self, client, what, method, params=None):
        started = time.monotonic()
        response = client.call(method, params)
        elapsed = time.monotonic() - started
        self.assertLess(elapsed, ANSWER_LIMIT_S, f"{what}: {method} took {elapsed:.1f} s")
        self.assertTrue("result" in response or "error" in response, f"{what}: {method}: {response}")
        return response

    def run_battery(self, client, database, what):
        """Requests answered; the select alone when the copy does not open."""
        answered = 0
        if "error" in self.timed(client, what, "db.select", {"name": database}):
            return answered + 1
        self.timed(client, what, "db.info")
        for query in BATTERY_QUERIES:
            self.timed(client, what, "search.query", {"query": query, "limit": 100})
            self.timed(client, what, "search.count", {"query": query})
            answered += 2
        self.assertTrue(client.healthy(), what)
        return answered + 2

    def test_every_damaged_file_gets_answers_and_is_named_by_the_checker(self):
        reference = self.build_reference()
        home = os.path.join(self.home, "damaged")
        data_dir = os.path.join(home, "data")
        os.makedirs(data_dir)
        os.chmod(home, 0o700)
        os.chmod(data_dir, 0o700)
        copies = self.make_copies(reference, data_dir)
        print(f"seed {SEED}: {len(copies)} damaged copies", flush=True)

        unnamed = []
        for database, name, damage_name in copies:
            result = subprocess.run([CHECK, "--json", os.path.join(data_dir, database)],
                                    capture_output=True, timeout=60)
            self.assertNotIn(b"Sanitizer", result.stderr, result.stderr[-2000:])
            if result.returncode != 1 or name not in result.stdout.decode("utf-8", "replace"):
                unnamed.append((name, damage_name, result.returncode, result.stdout[-500:]))
        self.assertEqual(unnamed, [], "vesk-check did not name the damaged file")

        server = Server(home, args=["--dir", data_dir, "--socket", os.path.join(home, "s", "vesk.sock")])
        self.addCleanup(server.stop)
        client = Client(server.socket_path)
        client.sock.settimeout(ANSWER_LIMIT_S + 5)
        listed = self.timed(client, "db.list", "db.list")
        self.assertIn("result", listed)
        answered = 0
        opened = 0
        for database, name, damage_name in copies:
            count = self.run_battery(client, database, f"{name} {damage_name} ({database})")
            answered += count
            opened += count > 1
        self.timed(client, "db.list at the end", "db.list")
        client.close()
        problem = clean_exit_problem(server)
        self.assertIsNone(problem, problem)
        print(f"{answered} requests answered over {len(copies)} damaged copies, "
              f"{opened} of which opened", flush=True)


if __name__ == "__main__":
    unittest.main()
