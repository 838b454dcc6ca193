"""The vesk command-line client against the real server: every subcommand in
table and JSON form, exit statuses, short query forms, bulk import."""

import json
import os
import pty
import random
import select
import shutil
import subprocess
import unittest

from vesk_server import ServerTestCase

CLI = os.environ.get("VESK_CLI", "")
SCHEMA = {"fields": [{"name": "title", "type": "text"}, {"name": "tag", "type": "str"},
                     {"name": "year", "type": "u64", "fast": True}]}
BOOKS = [
    {"title": "The Rust Programming Language", "tag": "lang", "year": 2018},
    {"title": "Programming Pearls", "tag": "classic", "year": 1986},
    {"title": "The Art of Computer Programming", "tag": "classic", "year": 1968},
]
SEED = 20261216


class CliTestCase(ServerTestCase):
    def setUp(self):
        super().setUp()
        if not CLI:
            self.skipTest("VESK_CLI is not set")
        self.server = self.start()

    def vesk(self, *args, stdin=None, socket=None, env=None):
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin"), "HOME": self.home, "COLUMNS": "200"}
        full_env.update({k: v for k, v in os.environ.items() if k.startswith(("ASAN_", "UBSAN_", "LSAN_"))})
        full_env.update(env or {})
        cmd = [CLI, "--socket", socket or self.server.socket_path] + [str(a) for a in args]
        return subprocess.run(cmd, input=stdin, capture_output=True, env=full_env, cwd=self.home, timeout=60,
                              text=True)

    def ok(self, *args, **kwargs):
        r = self.vesk(*args, **kwargs)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stderr}")
        return r.stdout

    def on_terminal(self, args, stdin_text="", stdin_on_terminal=True, timeout=30):
        """Runs vesk with stdout and stderr (and stdin, unless stdin_text goes
        through a pipe) on a pseudo-terminal; returns (status, terminal text)."""
        main, child = pty.openpty()
        env = {"PATH": os.environ.get("PATH", "/usr/bin"), "HOME": self.home, "TERM": "dumb", "COLUMNS": "120"}
        env.update({k: v for k, v in os.environ.items() if k.startswith(("ASAN_", "UBSAN_", "LSAN_"))})
        proc = subprocess.Popen([CLI, "--socket", self.server.socket_path] + list(args),
                                stdin=child if stdin_on_terminal else subprocess.PIPE, stdout=child, stderr=child,
                                env=env, cwd=self.home)
        os.close(child)
        if stdin_on_terminal:
            os.write(main, stdin_text.encode())
        else:
            proc.stdin.write(stdin_text.encode())
            proc.stdin.close()
        out = b""
        while True:
            ready, _, _ = select.select([main], [], [], timeout)
            if not ready:
                proc.kill()
                self.fail(f"no output from {args} within {timeout} s: {out!r}")
            try:
                chunk = os.read(main, 65536)
            except OSError:  # the terminal closes when the child exits
                break
            if not chunk:
                break
            out += chunk
        os.close(main)
        return proc.wait(timeout), out.decode("utf-8", "replace")

    def json_lines(self, text):
        return [json.loads(line) for line in text.splitlines()]

    def write(self, name, text):
        path = os.path.join(self.home, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def make_books(self):
        self.ok("db", "create", "books", "--schema", self.write("schema.json", json.dumps(SCHEMA)))
        lines = "".join(json.dumps(b) + "\n" for b in BOOKS)
        self.assertEqual(json.loads(self.ok("add", "books", self.write("books.jsonl", lines), "--json")),
                         {"count": 3, "opstamp": 2, "success": True})
        self.ok("commit", "books")


class SubcommandTest(CliTestCase):
    def test_database_commands_in_both_forms(self):
        self.make_books()
        databases = {d["name"]: d for d in self.json_lines(self.ok("db", "list", "--json"))}
        self.assertEqual(databases["books"]["doc_count"], 3)
        self.assertIn("demo", databases)
        table = self.ok("db", "list", "--table").splitlines()
        self.assertEqual(table[0].split(), ["NAME", "DOCS", "BYTES"])
        self.assertIn(["books", "3"], [row.split()[:2] for row in table[1:]])

        info = json.loads(self.ok("db", "info", "books", "--json"))
        self.assertEqual((info["name"], info["doc_count"]), ("books", 3))
        self.assertIn("doc_count:", self.ok("db", "info", "books", "--table"))

        fields = self.json_lines(self.ok("schema", "books"))  # piped: JSON Lines
        self.assertEqual([(f["name"], f["type"]) for f in fields], [("title", "text"), ("tag", "str"), ("year", "u64")])
        rows = [row.split() for row in self.ok("schema", "books", "--table").splitlines()]
        self.assertEqual(rows[0], ["FIELD", "TYPE", "STORED", "INDEXED", "FAST"])
        self.assertEqual(rows[3], ["year", "u64", "true", "true", "true"])

        self.assertEqual(json.loads(self.ok("db", "delete", "books")), {"success": True})
        self.assertNotIn("books", [d["name"] for d in self.json_lines(self.ok("db", "list"))])

    def test_search_and_count_in_both_forms(self):
        self.make_books()
        hits = self.json_lines(self.ok("search", "books", "programming", "pearls", "--limit", "2"))
        self.assertEqual(len(hits), 2)
        self.assertEqual(hits[0]["doc"]["title"], "Programming Pearls")
        self.assertGreater(hits[0]["score"], hits[1]["score"])
        offset = self.json_lines(self.ok("search", "books", "programming pearls", "--offset", "1", "--limit", "1"))
        self.assertEqual(offset, hits[1:])

        table = self.ok("search", "books", "programming", "--table").splitlines()
        self.assertEqual(table[0].split()[:2], ["RANK", "SCORE"])
        self.assertEqual([row.split()[0] for row in table[1:4]], ["1", "2", "3"])
        self.assertEqual(table[-1].split()[:3], ["3", "of", "3"])
        narrow = self.vesk("search", "books", "programming", "--table", env={"COLUMNS": "40"})
        self.assertTrue(all(len(row) <= 40 for row in narrow.stdout.splitlines()[:-1]), narrow.stdout)
        self.assertIn("\u2026", narrow.stdout)

        self.assertEqual(json.loads(self.ok("count", "books", "tag:classic")), {"count": 2})
        self.assertEqual(self.ok("count", "books", "tag:classic", "--table").strip(), "2")

    def test_server_commands_and_raw_calls(self):
        self.assertEqual(json.loads(self.ok("ping")), {"status": "ok", "version": "0.1.3"})
        self.assertIn("version:", self.ok("ping", "--table"))
        stats = json.loads(self.ok("stats"))
        self.assertEqual(stats["databases"], 1)
        self.assertIn("total_docs:", self.ok("stats", "--table"))
        self.assertEqual(json.loads(self.ok("call", "rpc.health")), {"status": "ok"})
        selected = json.loads(self.ok("call", "db.select", '{"name":"demo"}'))
        self.assertEqual(selected["doc_count"], 5)
        self.assertEqual(json.loads(self.ok("call", "db.select", '["demo"]'))["name"], "demo")

    def test_shell_session_on_one_connection(self):
        self.make_books()
        script = "use books\ncount tag:classic\nsearch --limit 1 pearls\nschema\nexplain year:1968\nquit\n"
        out = self.ok("shell", "--json", stdin=script).splitlines()
        self.assertEqual(out[0], "Using books (3 documents)")
        self.assertEqual(json.loads(out[1]), {"count": 2})
        self.assertEqual(json.loads(out[2])["doc"]["title"], "Programming Pearls")
        self.assertEqual(json.loads(out[-1]), {"type": "term", "field": "year", "value": 1968})
        r = self.vesk("shell", stdin="search rust\nuse nope\n")
        self.assertIn("no database", r.stderr)
        self.assertIn("Database not found: nope", r.stderr)

    def test_shell_line_editing_on_a_terminal(self):
        status, out = self.on_terminal(["shell"], "use demo\ncount search\nsearch --limit 1 search\nquit\n")
        self.assertEqual(status, 0, out)
        self.assertIn("vesk> ", out)  # the prompt of the line editor
        self.assertIn("vesk:demo> ", out)
        self.assertIn("Using demo (5 documents)", out)
        self.assertIn("RANK", out)  # a terminal gets tables
        self.assertIn("1 of 1 hits", out)

    def test_help_for_every_subcommand_has_an_example(self):
        for sub in (["call"], ["db", "list"], ["db", "create"], ["db", "delete"], ["db", "info"], ["schema"],
                    ["add"], ["commit"], ["search"], ["count"], ["stats"], ["ping"], ["import"], ["shell"]):
            with self.subTest(sub=sub):
                out = self.ok(*sub, "--help")
                example = out[out.index("Example: "):]
                self.assertIn("vesk " + " ".join(sub), example)


class ExitStatusTest(CliTestCase):
    def test_statuses(self):
        cases = [
            ("result", ["ping"], {}, 0, ""),
            ("error answer", ["db", "info", "nope"], {}, 1, "Error -32001: Database not found: nope"),
            ("raw error answer", ["call", "no.such"], {}, 1, "Error -32601: Method not found: no.such"),
            ("unknown field", ["count", "demo", '{"type":"term","field":"x","value":"y"}'], {}, 1,
             "Field not found: x"),
            ("unknown option", ["ping", "--bogus"], {}, 2, "--bogus"),
            ("missing argument", ["search", "demo"], {}, 2, "QUERY"),
            ("params not JSON", ["call", "db.select", "{nope"], {}, 2, "not valid JSON"),
            ("bad short form", ["count", "demo", "title~9"], {}, 2, "1 or 2"),
            ("no server", ["ping"], {"socket": "/tmp/vesk-no-such.sock"}, 3, "cannot connect"),
            ("no server for import", ["import", "demo", "-"], {"socket": "/tmp/vesk-no-such.sock"}, 3,
             "cannot connect"),
        ]
        for name, args, kwargs, status, message in cases:
            with self.subTest(name):
                r = self.vesk(*args, **kwargs)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)


class ShortFormTest(CliTestCase):
    def test_short_forms_explain_and_search_like_their_json(self):
        self.make_books()
        cases = [
            ("words", "rust pearls", {"type": "match", "field": "title", "value": "rust pearls"}),
            ("text field", "title:ART", {"type": "match", "field": "title", "value": "ART"}),
            ("str field", "tag:classic", {"type": "term", "field": "tag", "value": "classic"}),
            ("u64 field", "year:1986", {"type": "term", "field": "year", "value": 1986}),
            ("phrase", '"computer programming"',
             {"type": "phrase", "field": "title", "value": "computer programming"}),
            ("prefix", "Prog*", {"type": "prefix", "field": "title", "value": "prog"}),
            ("fuzzy", "pearl~1", {"type": "fuzzy", "field": "title", "value": "pearl", "distance": 1}),
            ("combined", "rust year:1968",
             {"type": "boolean", "should": [{"type": "match", "field": "title", "value": "rust"},
                                            {"type": "term", "field": "year", "value": 1968}]}),
        ]
        for name, short, expected in cases:
            with self.subTest(name):
                explained = json.loads(self.ok("search", "books", short, "--explain-query"))
                self.assertEqual(explained, expected)
                # The short form and its JSON give the same answer, whatever
                # the server makes of the query type.
                by_short = self.vesk("count", "books", short)
                by_json = self.vesk("count", "books", json.dumps(expected))
                self.assertEqual((by_short.returncode, by_short.stdout), (by_json.returncode, by_json.stdout))
        self.assertEqual(json.loads(self.ok("count", "books", "rust year:1968")), {"count": 2})
        field = json.loads(self.ok("count", "books", "classic", "--field", "tag", "--explain-query"))
        self.assertEqual(field, {"type": "term", "field": "tag", "value": "classic"})


class ImportTest(CliTestCase):
    DOCS = 100000
    BAD_LINE = 61234

    def generate(self, bad=None):
        rng = random.Random(SEED)
        print(f"seed {SEED}")
        words = ["alpha", "beta", "gamma", "delta", "rust", "search", "engine", "index", "query", "token"]
        lines = []
        for i in range(self.DOCS):
            lines.append(json.dumps({"title": " ".join(rng.choice(words) for _ in range(4)),
                                     "tag": f"t{i % 7}", "year": 1900 + i % 120}))
        if bad is not None:
            lines[self.BAD_LINE - 1] = bad
        return "\n".join(lines) + "\n"

    def zst(self, name, text):
        path = self.write(name, text)
        subprocess.run(["zstd", "-q", "-f", "--rm", path, "-o", path + ".zst"], check=True)
        return path + ".zst"

    def count_all(self, db="books"):
        return json.loads(self.ok("count", db, ""))["count"]

    def setUp(self):
        super().setUp()
        if shutil.which("zstd") is None:
            self.skipTest("zstd is not installed")
        self.ok("db", "create", "books", "--schema", self.write("schema.json", json.dumps(SCHEMA)))

    def test_bad_line_stops_and_skip_bad_goes_on(self):
        path = self.zst("docs.jsonl", self.generate(bad='{"title": "broken'))
        r = self.vesk("import", "books", path, "--batch", "1000")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f"line {self.BAD_LINE}:", r.stderr)
        self.assertIn("Stopped: kept 0 documents", r.stderr)
        self.assertEqual(self.count_all(), 0)

        r = self.vesk("import", "books", path, "--skip-bad", "--batch", "2500")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"Skipped line {self.BAD_LINE}:", r.stderr)
        self.assertIn(f"Imported {self.DOCS - 1} documents", r.stderr)
        self.assertIn("1 bad lines skipped", r.stderr)
        self.assertEqual(self.count_all(), self.DOCS - 1)
        self.assertEqual(json.loads(self.ok("count", "books", "tag:t3"))["count"],
                         sum(1 for i in range(self.DOCS) if i % 7 == 3 and i != self.BAD_LINE - 1))

    def test_progress_line_on_a_terminal(self):
        path = self.zst("docs.jsonl", self.generate())
        status, out = self.on_terminal(["import", "books", path, "--batch", "500"])
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"\r\x1b\[K\d+ documents, [\d.]+ (KiB|MiB), \d+ documents/s, ETA \d+ s")
        self.assertIn(f"Imported {self.DOCS} documents", out)

    def test_commit_every_keeps_what_was_committed_before_a_refused_line(self):
        lines = [json.dumps(b) for b in BOOKS] * 4 + ['{"title":"x","shelf":3}'] + [json.dumps(BOOKS[0])]
        path = self.write("docs.jsonl", "\n".join(lines) + "\n")
        r = self.vesk("import", "books", path, "--batch", "2", "--commit-every", "6")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("line 13: Field not found: shelf", r.stderr)
        self.ok("commit", "books")
        self.assertEqual(self.count_all(), 12)

    def test_lines_the_server_refuses(self):
        # Nesting this deep passes the checks here; the server cannot parse
        # the request, so the batch is refused as a whole.
        deep = {"title": "deep", "tag": json.loads("[" * 140 + "]" * 140)}
        lines = [json.dumps(b) for b in BOOKS] * 2 + [json.dumps(deep)] + [json.dumps(BOOKS[0])]
        path = self.write("docs.jsonl", "\n".join(lines) + "\n")
        r = self.vesk("import", "books", path, "--batch", "4")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("line 7: Parse error", r.stderr)
        self.assertEqual(self.count_all(), 0)

        r = self.vesk("import", "books", path, "--batch", "4", "--skip-bad")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Skipped line 7: Parse error", r.stderr)
        self.assertIn("Imported 7 documents", r.stderr)
        self.assertNotIn("present twice", r.stderr)
        self.assertEqual(self.count_all(), 7)

    def test_other_inputs(self):
        array = json.dumps(BOOKS)
        r = self.vesk("import", "books", "-", stdin=array)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Imported 3 documents", r.stderr)
        gz = self.write("docs.jsonl", "\n\n".join(json.dumps(b) for b in BOOKS))
        subprocess.run(["gzip", "-f", gz], check=True)
        self.assertEqual(self.vesk("import", "books", gz + ".gz").returncode, 0)
        self.assertEqual(self.count_all(), 6)
        r = self.vesk("import", "books", "-", stdin='[{"title":"a"}, 5]')
        self.assertEqual(r.returncode, 1)
        self.assertIn("line 2: Document must be a JSON object", r.stderr)
        r = self.vesk("import", "books", os.path.join(self.home, "missing.jsonl"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("cannot open", r.stderr)

    def test_missing_database_is_not_created(self):
        r = self.vesk("import", "nope", "-", stdin=json.dumps(BOOKS[0]) + "\n")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Database not found: nope", r.stderr)
        self.assertNotIn("nope", [d["name"] for d in self.json_lines(self.ok("db", "list"))])


if __name__ == "__main__":
    unittest.main()
