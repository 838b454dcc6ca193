"""Every database, document and index method over the real socket: results,
error codes and texts, parameters by name and by position, per-connection
selection, commit and reload visibility, and what survives a restart."""

import os
import signal
import stat
import threading
import time
import unittest

from vesk_server import ServerTestCase

NOTES = [{"name": "id", "type": "str"}, {"name": "title", "type": "text"}]

# Every field type, with the schema.get row each one reads back as.
ALL_TYPES = [
    ({"name": "id", "type": "str"}, ("str", True, True, False)),
    ({"name": "title", "type": "text"}, ("text", True, True, False)),
    ({"name": "raw_text", "type": "text", "tokenizer": "raw"}, ("str", True, True, False)),
    ({"name": "plain", "type": "str", "indexed": False}, ("text", True, False, False)),
    ({"name": "secret", "type": "str", "stored": False}, ("str", False, True, False)),
    ({"name": "count", "type": "u64", "indexed": False, "fast": True}, ("u64", True, False, True)),
    ({"name": "delta", "type": "i64"}, ("i64", True, True, False)),
    ({"name": "ratio", "type": "f64", "stored": None}, ("f64", True, True, False)),
    ({"name": "flag", "type": {"bool": None}}, ("bool", True, True, False)),
    ({"name": "when", "type": "date", "fast": True}, ("date", True, True, True)),
    ({"name": "blob", "type": "bytes"}, ("bytes", True, True, False)),
    ({"name": "meta", "type": "json"}, ("json", True, True, False)),
    ({"name": "addr", "type": "ip"}, ("ip", True, True, False)),
]

# Methods that work on the selected database, with valid parameters.
SELECTED_METHODS = [
    ("db.info", None),
    ("schema.get", None),
    ("doc.add", {"document": {}}),
    ("doc.add_batch", {"documents": []}),
    ("doc.delete", {"field": "id", "value": "1"}),
    ("index.commit", None),
    ("index.reload", None),
]


def visible_docs(client):
    return client.result("db.info")["doc_count"]


class MethodsTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.start_checked()
        self.client = self.connect(self.server)

    def test_constant_methods(self):
        self.assertEqual(self.client.result("server.ping"), {"status": "ok", "version": "0.1.3"})
        self.assertEqual(self.client.result("rpc.health"), {"status": "ok"})
        # Methods without parameters ignore whatever params they are given.
        for params in (None, [], {}, [1, 2], {"x": 1}, "text", 5):
            with self.subTest(params=params):
                self.assertEqual(self.client.result("server.ping", params)["version"], "0.1.3")
                self.assertIn("databases", self.client.result("db.list", params))

    def test_unknown_methods(self):
        for method in ("db.drop", "Server.ping", "db.List", "", "search", "rpc.health "):
            with self.subTest(method=method):
                self.assertEqual(self.client.error(method, {"name": "x"}),
                                 (-32601, "Method not found: " + method))

    def test_server_stats_counts_databases_and_documents(self):
        before = self.client.result("server.stats")
        self.assertEqual(set(before), {"uptime_secs", "databases", "total_docs"})
        self.create_database(self.client, "a", NOTES, [{"id": "1"}, {"id": "2"}])
        self.create_database(self.client, "b", NOTES, [{"id": "3"}])
        self.create_database(self.client, "c", NOTES, [{"id": "4"}], commit=False)
        after = self.client.result("server.stats")
        self.assertEqual(after["databases"], before["databases"] + 3)
        self.assertEqual(after["total_docs"], before["total_docs"] + 3)
        # The uptime is this connection's age, so a new connection reports 0.
        time.sleep(1.1)
        self.assertGreaterEqual(self.client.result("server.stats")["uptime_secs"], 1)
        self.assertEqual(self.connect(self.server).result("server.stats")["uptime_secs"], 0)

    def test_db_list_entries(self):
        self.create_database(self.client, "listed", NOTES, [{"id": "1"}, {"id": "2"}])
        self.create_database(self.client, "fresh", NOTES, commit=False)
        # A stray file and an empty directory in the base directory are skipped.
        open(os.path.join(self.server.data_dir, "stray.txt"), "w").close()
        os.mkdir(os.path.join(self.server.data_dir, "empty"))
        entries = {e["name"]: e for e in self.client.result("db.list")["databases"]}
        self.assertNotIn("stray.txt", entries)
        self.assertNotIn("empty", entries)
        self.assertEqual(entries["listed"]["doc_count"], 2)
        self.assertEqual(entries["fresh"]["doc_count"], 0)
        for name in ("listed", "fresh"):
            self.assertEqual(set(entries[name]), {"name", "doc_count", "size_bytes"})
            self.assertGreater(entries[name]["size_bytes"], 0)
        self.assertGreater(entries["listed"]["size_bytes"], entries["fresh"]["size_bytes"])

    def test_create_select_info_schema_by_name_and_by_position(self):
        fields = [definition for definition, _ in ALL_TYPES]
        positional = [[d["name"], d["type"], d.get("stored", True), d.get("indexed", True),
                       d.get("fast", False), d.get("tokenizer", "default")] for d in fields]
        cases = [
            ("by name", {"name": "named", "schema": {"fields": fields}}, "named"),
            ("by position", ["positional", {"fields": positional}], "positional"),
            ("schema as an array", ["as_array", [fields]], "as_array"),
            ("unknown members ignored", {"name": "extra", "other": 1,
                                         "schema": {"fields": fields, "x": True}}, "extra"),
        ]
        expected_fields = [{"name": d["name"], "type": row[0], "stored": row[1], "indexed": row[2],
                            "fast": row[3]} for d, row in ALL_TYPES]
        for label, params, name in cases:
            with self.subTest(label):
                self.assertEqual(self.client.result("db.create", params), {"success": True, "name": name})
                # Creation does not select.
                self.assertEqual(self.client.error("db.info"), (-32003, "No database selected"))
                select_params = [name] if isinstance(params, list) else {"name": name}
                self.assertEqual(self.client.result("db.select", select_params),
                                 {"success": True, "name": name, "doc_count": 0})
                self.assertEqual(self.client.result("schema.get"), {"fields": expected_fields})
                info = self.client.result("db.info")
                self.assertEqual(set(info), {"name", "doc_count", "size_bytes", "segment_count"})
                self.assertEqual((info["name"], info["doc_count"], info["segment_count"]), (name, 0, 0))
                self.assertGreater(info["size_bytes"], 0)
                self.client.result("db.close", {"name": name})

    def test_database_directory_and_socket_modes(self):
        self.client.result("db.create", {"name": "private", "schema": {"fields": NOTES}})
        for path in (self.server.data_dir, os.path.join(self.server.data_dir, "private"),
                     os.path.dirname(self.server.socket_path)):
            with self.subTest(path=path):
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(self.server.socket_path).st_mode), 0o600)

    def test_parameter_errors(self):
        self.create_database(self.client, "p", NOTES)
        cases = [
            ("db.create", None), ("db.create", {"name": "x"}), ("db.create", {"schema": {"fields": []}}),
            ("db.create", {"name": 5, "schema": {"fields": []}}), ("db.create", ["x"]),
            ("db.create", {"name": "x", "schema": {}}), ("db.create", {"name": "x", "schema": []}),
            ("db.create", {"name": "x", "schema": {"fields": [{"name": "a"}]}}),
            ("db.create", {"name": "x", "schema": {"fields": [{"type": "text"}]}}),
            ("db.create", {"name": "x", "schema": {"fields": [{"name": "a", "type": "string"}]}}),
            ("db.create", {"name": "x", "schema": {"fields": [{"name": "a", "type": "text",
                                                               "stored": "yes"}]}}),
            ("db.create", "x"),
            ("db.select", None), ("db.select", {}), ("db.select", []), ("db.select", {"name": None}),
            ("db.select", [7]), ("db.delete", None), ("db.delete", {"name": ["p"]}),
            ("db.close", None), ("db.close", 3),
            ("doc.add", None), ("doc.add", {}), ("doc.add", []),
            ("doc.add_batch", None), ("doc.add_batch", {"documents": {}}), ("doc.add_batch", [{}]),
            ("doc.delete", None), ("doc.delete", {"field": "id"}), ("doc.delete", ["id"]),
            ("doc.delete", {"field": 1, "value": "x"}),
        ]
        for method, params in cases:
            with self.subTest(method=method, params=params):
                code, message = self.client.error(method, params)
                self.assertEqual(code, -32602)
                self.assertTrue(message.startswith("Invalid params: "), message)
        # None of them created anything or changed the selection.
        self.assertEqual(self.client.error("db.select", {"name": "x"}), (-32001, "Database not found: x"))
        self.assertEqual(self.client.result("db.info")["name"], "p")

    def test_methods_need_a_selected_database(self):
        self.client.result("db.create", {"name": "p", "schema": {"fields": NOTES}})
        for method, params in SELECTED_METHODS:
            with self.subTest(method=method):
                self.assertEqual(self.client.error(method, params), (-32003, "No database selected"))

    def test_unknown_and_existing_names(self):
        self.create_database(self.client, "kept", NOTES, [{"id": "1"}])
        for method in ("db.select", "db.close", "db.delete"):
            for params in ({"name": "nope"}, ["nope"]):
                with self.subTest(method=method, params=params):
                    self.assertEqual(self.client.error(method, params), (-32001, "Database not found: nope"))
        # A failed select keeps the previous selection, and a failed close or
        # delete of another name does not clear it.
        self.assertEqual(self.client.result("db.info")["name"], "kept")
        self.assertEqual(self.client.error("db.create", {"name": "kept", "schema": {"fields": []}}),
                         (-32002, "Database already exists: kept"))
        self.assertEqual(visible_docs(self.client), 1)

    def test_directory_without_an_index(self):
        os.mkdir(os.path.join(self.server.data_dir, "hollow"))
        self.assertEqual(self.client.error("db.create", {"name": "hollow", "schema": {"fields": NOTES}}),
                         (-32002, "Database already exists: hollow"))
        code, message = self.client.error("db.select", {"name": "hollow"})
        self.assertEqual(code, -32603)
        self.assertTrue(message.startswith("Index error: "), message)
        self.assertEqual(self.client.error("db.info"), (-32003, "No database selected"))
        self.assertEqual(self.client.result("db.close", {"name": "hollow"}), {"success": True, "was_open": False})
        self.assertEqual(self.client.result("db.delete", {"name": "hollow"}), {"success": True})
        self.assertFalse(os.path.exists(os.path.join(self.server.data_dir, "hollow")))
        self.create_database(self.client, "hollow", NOTES, [{"id": "1"}])
        self.assertEqual(visible_docs(self.client), 1)

    def test_selection_is_per_connection(self):
        self.create_database(self.client, "one", NOTES, [{"id": "1"}])
        other = self.connect(self.server)
        self.assertEqual(other.error("db.info"), (-32003, "No database selected"))
        self.create_database(other, "two", NOTES, [{"id": "1"}, {"id": "2"}])
        self.assertEqual((self.client.result("db.info")["name"], visible_docs(self.client)), ("one", 1))
        self.assertEqual((other.result("db.info")["name"], visible_docs(other)), ("two", 2))
        # Adding on one connection goes to its own selection.
        self.client.result("doc.add", {"document": {"id": "x"}})
        self.client.result("index.commit")
        self.client.result("index.reload")
        self.assertEqual(visible_docs(self.client), 2)
        self.assertEqual(visible_docs(other), 2)
        # Closing on one connection clears only that connection's selection.
        other.result("db.close", {"name": "one"})
        self.assertEqual(self.client.result("db.info")["name"], "one")
        # A third connection starts with nothing selected.
        self.assertEqual(self.connect(self.server).error("schema.get"), (-32003, "No database selected"))

    def test_close_clears_selection_and_reopens(self):
        self.create_database(self.client, "c", NOTES, [{"id": "1"}])
        other = self.connect(self.server)
        other.result("db.select", ["c"])
        self.assertEqual(self.client.result("db.close", {"name": "c"}), {"success": True, "was_open": True})
        self.assertEqual(self.client.error("db.info"), (-32003, "No database selected"))
        self.assertEqual(self.client.result("db.close", ["c"]), {"success": True, "was_open": False})
        # The other connection's next call opens it again, with the committed data.
        self.assertEqual(visible_docs(other), 1)
        self.assertEqual(self.client.result("db.close", {"name": "c"})["was_open"], True)

    def test_close_drops_uncommitted_documents(self):
        self.create_database(self.client, "c", NOTES, [{"id": "1"}, {"id": "2"}])
        self.client.result("doc.add_batch", {"documents": [{"id": "3"}, {"id": "4"}]})
        self.client.result("doc.delete", {"field": "id", "value": "1"})
        self.client.result("db.close", {"name": "c"})
        self.assertEqual(self.client.result("db.select", {"name": "c"})["doc_count"], 2)
        # The reopened writer works.
        self.client.result("doc.add", {"document": {"id": "5"}})
        self.client.result("index.commit")
        self.client.result("index.reload")
        self.assertEqual(visible_docs(self.client), 3)

    def test_delete(self):
        self.create_database(self.client, "d", NOTES, [{"id": "1"}])
        other = self.connect(self.server)
        other.result("db.select", {"name": "d"})
        self.assertEqual(self.client.result("db.delete", {"name": "d"}), {"success": True})
        self.assertFalse(os.path.exists(os.path.join(self.server.data_dir, "d")))
        self.assertEqual(self.client.error("db.info"), (-32003, "No database selected"))
        # The connection that still has it selected learns that it is gone.
        for method, params in SELECTED_METHODS:
            with self.subTest(method=method):
                self.assertEqual(other.error(method, params), (-32001, "Database not found: d"))
        self.assertEqual(self.client.error("db.delete", ["d"]), (-32001, "Database not found: d"))
        names = [e["name"] for e in self.client.result("db.list")["databases"]]
        self.assertNotIn("d", names)
        # The name is free again, and the new database starts empty.
        self.create_database(self.client, "d", NOTES)
        self.assertEqual(visible_docs(self.client), 0)
        self.assertEqual(visible_docs(other), 0)

    def test_delete_clears_selection_even_when_it_fails(self):
        self.create_database(self.client, "gone", NOTES)
        other = self.connect(self.server)
        other.result("db.delete", {"name": "gone"})
        self.assertEqual(self.client.error("db.delete", {"name": "gone"}), (-32001, "Database not found: gone"))
        self.assertEqual(self.client.error("db.info"), (-32003, "No database selected"))

    def test_doc_add_and_batch_results(self):
        self.create_database(self.client, "a", NOTES)
        first = self.client.result("doc.add", {"document": {"id": "1", "title": "one"}})
        self.assertEqual(set(first), {"success", "opstamp"})
        second = self.client.result("doc.add", [{"id": "2"}])
        self.assertGreater(second["opstamp"], first["opstamp"])
        self.assertEqual(self.client.result("doc.add_batch", {"documents": []}),
                         {"success": True, "count": 0, "opstamp": 0})
        batch = self.client.result("doc.add_batch", [[{"id": "3"}, {"id": "4"}, {}]])
        self.assertEqual((batch["success"], batch["count"]), (True, 3))
        self.assertEqual(batch["opstamp"], second["opstamp"] + 3)
        commit = self.client.result("index.commit")
        self.assertEqual(set(commit), {"success", "opstamp"})
        self.assertGreater(commit["opstamp"], batch["opstamp"])
        later = self.client.result("doc.add", {"document": {"id": "6"}})
        self.assertGreater(later["opstamp"], commit["opstamp"])
        self.assertEqual(self.client.result("index.reload"), {"success": True})
        self.assertEqual(visible_docs(self.client), 5)
        self.client.result("index.commit")
        self.client.result("index.reload")
        self.assertEqual(visible_docs(self.client), 6)

    def test_document_errors(self):
        self.create_database(self.client, "a", NOTES, [{"id": "0"}])
        cases = [
            ("number", 5, (-32006, "Invalid document: Document must be a JSON object")),
            ("string", "doc", (-32006, "Invalid document: Document must be a JSON object")),
            ("array", [{"id": "1"}], (-32006, "Invalid document: Document must be a JSON object")),
            ("null", None, (-32006, "Invalid document: Document must be a JSON object")),
            ("unknown field", {"id": "1", "colour": "red"}, (-32007, "Field not found: colour")),
            ("case matters", {"ID": "1"}, (-32007, "Field not found: ID")),
        ]
        for name, document, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.client.error("doc.add", {"document": document}), expected)
                self.assertEqual(self.client.error("doc.add_batch", {"documents": [{"id": "b"}, document]}),
                                 expected)
        # Each batch added its first document before failing; the single adds added nothing.
        self.client.result("index.commit")
        self.client.result("index.reload")
        self.assertEqual(visible_docs(self.client), 1 + len(cases))

    def test_doc_delete(self):
        fields = NOTES + [{"name": "n", "type": "u64"}, {"name": "s", "type": "i64"}]
        documents = [{"id": "a", "title": "Red Fox", "n": 1, "s": -1},
                     {"id": "b", "title": "red hen", "n": 2, "s": -2},
                     {"id": "c", "title": "Blue", "n": 3, "s": 3}]
        self.create_database(self.client, "d", fields, documents)
        deletions = [
            # (params, documents left afterwards)
            ({"field": "title", "value": "Red"}, 3),  # verbatim: the index holds "red"
            ({"field": "title", "value": "red fox"}, 3),  # not tokenized
            ({"field": "id", "value": "A"}, 3),
            ({"field": "n", "value": -1}, 3),  # a signed term never matches a u64 field
            (["id", "a"], 2),
            ({"field": "s", "value": -2}, 1),
            ({"field": "n", "value": 3}, 0),
        ]
        for params, left in deletions:
            with self.subTest(params=params):
                self.assertEqual(self.client.result("doc.delete", params), {"success": True})
                # Nothing is visible before a commit.
                self.assertEqual(self.client.result("index.reload"), {"success": True})
                self.client.result("index.commit")
                self.client.result("index.reload")
                self.assertEqual(visible_docs(self.client), left)
        errors = [
            ({"field": "nope", "value": "x"}, (-32007, "Field not found: nope")),
            ({"field": "n", "value": 3.5}, (-32602, "Invalid numeric value")),
            ({"field": "n", "value": 1e3}, (-32602, "Invalid numeric value")),
            ({"field": "n", "value": True}, (-32602, "Value must be string or number")),
            ({"field": "n", "value": None}, (-32602, "Value must be string or number")),
            ({"field": "id", "value": ["a"]}, (-32602, "Value must be string or number")),
            ({"field": "id", "value": {"a": 1}}, (-32602, "Value must be string or number")),
        ]
        for params, expected in errors:
            with self.subTest(params=params):
                self.assertEqual(self.client.error("doc.delete", params), expected)

    def test_delete_applies_only_to_documents_added_before_it(self):
        self.create_database(self.client, "d", NOTES)
        self.client.result("doc.add", {"document": {"id": "x"}})
        self.client.result("doc.delete", {"field": "id", "value": "x"})
        self.client.result("doc.add", {"document": {"id": "x"}})
        self.client.result("index.commit")
        self.client.result("index.reload")
        self.assertEqual(visible_docs(self.client), 1)

    def test_commit_then_reload_visibility(self):
        self.create_database(self.client, "v", NOTES)
        other = self.connect(self.server)
        other.result("db.select", {"name": "v"})
        self.client.result("doc.add_batch", {"documents": [{"id": str(i)} for i in range(3)]})
        self.client.result("index.reload")
        self.assertEqual((visible_docs(self.client), visible_docs(other)), (0, 0))
        self.client.result("index.commit")
        # No explicit reload: the reader picks the commit up by itself.
        deadline = time.monotonic() + 2.0
        while visible_docs(other) != 3:
            self.assertLess(time.monotonic(), deadline, "the commit never became visible")
            time.sleep(0.05)
        self.assertEqual(visible_docs(self.client), 3)
        self.assertEqual(self.client.result("db.select", {"name": "v"})["doc_count"], 3)
        # The indexing threads may each have written a segment.
        self.assertIn(self.client.result("db.info")["segment_count"], (1, 2, 3))

    def test_sigterm_commits_what_was_added(self):
        self.create_database(self.client, "t", NOTES, [{"id": "1"}])
        self.client.result("doc.add_batch", {"documents": [{"id": "2"}, {"id": "3"}]})
        self.client.result("doc.delete", {"field": "id", "value": "1"})
        self.client.close()
        server = self.restart(self.server)
        client = self.connect(server)
        self.assertEqual(client.result("db.select", {"name": "t"})["doc_count"], 2)


class RefusedSchemaTest(ServerTestCase):
    def test_refused_schema_leaves_no_directory(self):
        server = self.start_checked()
        client = self.connect(server)
        refused = [
            ("duplicate name", [{"name": "a", "type": "text"}, {"name": "a", "type": "u64"}]),
            ("empty name", [{"name": "", "type": "text"}]),
            ("leading minus", [{"name": "-a", "type": "text"}]),
            ("minus after a good field", [{"name": "ok", "type": "text"}, {"name": "-", "type": "u64"}]),
        ]
        for label, fields in refused:
            with self.subTest(label):
                code, message = client.error("db.create", {"name": "s", "schema": {"fields": fields}})
                self.assertEqual(code, -32603)
                self.assertTrue(message.startswith("IO error: "), message)
                self.assertFalse(os.path.exists(os.path.join(server.data_dir, "s")))
                self.assertEqual(client.error("db.select", {"name": "s"}), (-32001, "Database not found: s"))
        # The name can be created afterwards, and an empty field list is accepted.
        self.create_database(client, "s", [], [{}, {}])
        self.assertEqual(client.result("schema.get"), {"fields": []})
        self.assertEqual(client.result("db.info")["doc_count"], 2)


class ConcurrencyTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.start_checked()
        self.client = self.connect(self.server)
        self.create_database(self.client, "shared", NOTES)

    def run_threads(self, *targets):
        """Runs each target on its own thread; returns their exceptions."""
        failures = []

        def guarded(target):
            try:
                target()
            except Exception as error:  # reported by the caller
                failures.append(error)

        threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        return failures

    def test_adds_from_many_connections_meet_in_one_database(self):
        writers, batches, size = 4, 10, 50
        clients = [self.connect(self.server) for _ in range(writers + 1)]

        def writer(client, number):
            def run():
                client.result("db.select", {"name": "shared"})
                for batch in range(batches):
                    documents = [{"id": f"w{number}-{batch}-{i}"} for i in range(size)]
                    self.assertEqual(client.result("doc.add_batch", [documents])["count"], size)
            return run

        def reader():
            client = clients[-1]
            for _ in range(20):
                client.result("server.stats")
                client.result("db.list")

        failures = self.run_threads(*[writer(clients[n], n) for n in range(writers)], reader)
        self.assertEqual(failures, [])
        self.client.result("index.commit")
        self.client.result("index.reload")
        self.assertEqual(visible_docs(self.client), writers * batches * size)

    def test_delete_while_another_connection_adds(self):
        adder = self.connect(self.server)
        adder.result("db.select", {"name": "shared"})
        deleted = threading.Event()
        codes = []

        def add():
            for batch in range(5000):
                if deleted.is_set():
                    return
                response = adder.call("doc.add_batch", {"documents": [{"id": f"{batch}-{i}"} for i in range(20)]})
                codes.append(response.get("error", {}).get("code"))

        def delete():
            time.sleep(0.2)
            self.client.result("db.delete", {"name": "shared"})
            deleted.set()

        self.assertEqual(self.run_threads(add, delete), [])
        self.assertIn(None, codes)
        # A batch caught by the deletion fails in the engine, whose files are
        # gone; after it, the adder is told the database is gone.
        self.assertLessEqual(set(codes), {None, -32603, -32001})
        self.assertEqual(adder.error("doc.add_batch", {"documents": [{}]}),
                         (-32001, "Database not found: shared"))
        self.assertTrue(adder.healthy())
        self.assertNotIn("shared", [e["name"] for e in self.client.result("db.list")["databases"]])
        # The name can be used again.
        self.create_database(self.client, "shared", NOTES, [{"id": "again"}])
        self.assertEqual(visible_docs(adder), 1)

    def test_two_connections_open_one_closed_database(self):
        self.client.result("doc.add", {"document": {"id": "1"}})
        self.client.result("index.commit")
        self.client.result("db.close", {"name": "shared"})
        clients = [self.connect(self.server) for _ in range(3)]
        answers = []

        def select(client):
            return lambda: answers.append(client.call("db.select", {"name": "shared"}))

        self.assertEqual(self.run_threads(*[select(c) for c in clients]), [])
        # At least one opener wins; a loser is told the engine's writer-lock error.
        self.assertTrue(any("result" in a for a in answers), answers)
        for answer in answers:
            if "error" in answer:
                self.assertEqual(answer["error"]["code"], -32603, answer)
        self.assertEqual(self.client.result("db.select", {"name": "shared"})["doc_count"], 1)
        for client in clients:
            self.assertTrue(client.healthy())


if __name__ == "__main__":
    unittest.main()
