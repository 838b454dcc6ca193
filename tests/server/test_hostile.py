"""Hostile input: bad database names, schemas, documents and huge requests.
After each one the server must still answer and the committed data of an
unrelated database must be intact."""

import json
import os
import unittest

from vesk_server import ServerTestCase, SharedServerTestCase, create_database

KEEP_FIELDS = [
    {"name": "id", "type": "str"},
    {"name": "title", "type": "text"},
    {"name": "n", "type": "u64", "fast": True},
    {"name": "s", "type": "i64"},
    {"name": "f", "type": "f64"},
    {"name": "b", "type": "bool"},
    {"name": "d", "type": "date"},
    {"name": "meta", "type": "json"},
]
KEEP_DOCS = [{"id": str(i), "title": f"kept document {i}", "n": i} for i in range(3)]


def nested(depth, leaf):
    """`leaf` wrapped in `depth` single-member objects."""
    value = leaf
    for _ in range(depth):
        value = {"k": value}
    return value


class IntactMixin:
    def connect_checker(self):
        self.checker = self.connect(self.server)
        self.checker.result("db.select", {"name": "keep"})
        self.listing = sorted(os.listdir(self.server.data_dir))

    def assert_intact(self, extra_docs=0):
        """The server answers on both connections and "keep" still holds its
        committed documents; nothing appeared in the base directory."""
        self.assertTrue(self.client.healthy())
        self.assertTrue(self.checker.healthy())
        self.checker.result("index.reload")
        self.assertEqual(self.checker.result("db.info")["doc_count"], len(KEEP_DOCS) + extra_docs)
        self.assertEqual(sorted(os.listdir(self.server.data_dir)), self.listing)
        self.assertTrue(os.path.isdir(os.path.join(self.server.data_dir, "keep")))


class HostileTestCase(IntactMixin, ServerTestCase):
    """A server with one committed database, "keep", to check after each case."""

    def setUp(self):
        super().setUp()
        self.server = self.start_checked()
        self.client = self.connect(self.server)
        self.create_database(self.client, "keep", KEEP_FIELDS, KEEP_DOCS)
        self.connect_checker()


class HostileNamesTest(HostileTestCase):
    NAMES = ["", ".", "..", "a/b", "../keep", "keep/", "/", "/tmp", "a\0b", "keep\0", "\0",
             "x" * 1000, "x" * 256]

    def test_bad_database_names(self):
        for name in self.NAMES:
            with self.subTest(name=name[:20], length=len(name)):
                code, message = self.client.error("db.create", {"name": name, "schema": {"fields": []}})
                self.assertEqual(code, -32603)
                self.assertTrue(message.startswith("IO error: "), message)
                for method in ("db.select", "db.close", "db.delete"):
                    self.assertEqual(self.client.error(method, {"name": name}),
                                     (-32001, "Database not found: " + name), method)
                self.assert_intact()
        # Nothing was made outside the base directory either.
        self.assertEqual(sorted(os.listdir(self.home)), ["data", "s"])

    def test_unusual_but_valid_names(self):
        names = ["x" * 255, "with space", "naïve-名前", "-dash", ".hidden", "a\\b", "new\nline"]
        for name in names:
            with self.subTest(name=name[:20]):
                self.assertEqual(self.client.result("db.create", {"name": name, "schema": {"fields": []}}),
                                 {"success": True, "name": name})
                self.assertEqual(self.client.result("db.select", [name])["name"], name)
                self.assertIn(name, [e["name"] for e in self.client.result("db.list")["databases"]])
                self.assertEqual(self.client.result("db.delete", [name]), {"success": True})
                self.assert_intact()


class HostileSchemaTest(HostileTestCase):
    def test_schemas_the_engine_refuses(self):
        refused = [
            ("duplicate", [{"name": "id", "type": "str"}, {"name": "id", "type": "str"}]),
            ("duplicate of another type", [{"name": "a", "type": "u64"}, {"name": "a", "type": "json"}]),
            ("empty", [{"name": "", "type": "text"}]),
            ("minus", [{"name": "-", "type": "text"}]),
            ("minus prefix", [{"name": "-title", "type": "bool"}]),
        ]
        for label, fields in refused:
            with self.subTest(label):
                code, message = self.client.error("db.create", {"name": "bad", "schema": {"fields": fields}})
                self.assertEqual(code, -32603)
                self.assertTrue(message.startswith("IO error: "), message)
                self.assert_intact()

    def test_undecodable_schemas(self):
        undecodable = [
            ("unknown type", [{"name": "a", "type": "string"}]),
            ("upper-case type", [{"name": "a", "type": "TEXT"}]),
            ("empty type", [{"name": "a", "type": ""}]),
            ("null type", [{"name": "a", "type": None}]),
            ("numeric type", [{"name": "a", "type": 1}]),
            ("unknown tag object", [{"name": "a", "type": {"word": None}}]),
            ("two tags", [{"name": "a", "type": {"text": None, "u64": None}}]),
            ("name not a string", [{"name": 1, "type": "text"}]),
            ("field not an object", ["a"]),
            ("fields not an array", {"a": "text"}),
            ("short positional field", [["a"]]),
        ]
        for label, fields in undecodable:
            with self.subTest(label):
                code, message = self.client.error("db.create", {"name": "bad", "schema": {"fields": fields}})
                self.assertEqual(code, -32602)
                self.assertTrue(message.startswith("Invalid params: "), message)
                self.assert_intact()

    def test_odd_field_names_are_kept_as_given(self):
        names = ["_id", "a.b", "$", " ", "名前", "x" * 1000, "a-b", "1"]
        fields = [{"name": n, "type": "text"} for n in names]
        self.create_database(self.client, "odd", fields, [{n: "word" for n in names}])
        self.assertEqual([f["name"] for f in self.client.result("schema.get")["fields"]], names)
        self.assertEqual(self.client.result("db.info")["doc_count"], 1)
        self.listing = sorted(self.listing + ["odd"])
        self.assert_intact()

    def test_unknown_tokenizer_is_refused_at_create(self):
        # Accepting it would leave a database whose writer dies at the first
        # document it indexes.
        for field_type in ("text", "json"):
            fields = [{"name": "t", "type": field_type, "tokenizer": "no_such_analyzer"}]
            code, message = self.client.error(
                "db.create", {"name": "tok", "schema": {"fields": fields}})
            self.assertEqual(code, -32004)
            self.assertEqual(message,
                             "Invalid schema: unknown tokenizer 'no_such_analyzer' for field 't'")
            self.assert_intact()


class HostileDocumentTest(HostileTestCase):
    def setUp(self):
        super().setUp()
        self.client.result("db.select", {"name": "keep"})

    def commit_and_count(self):
        self.client.result("index.commit")
        self.client.result("index.reload")
        return self.client.result("db.info")["doc_count"]

    def test_rejected_documents_add_nothing(self):
        rejected = [
            ("unknown field", {"id": "x", "nope": 1}, -32007),
            ("unknown nested in json is fine but top-level unknown is not", {"meta": {}, "extra": 1}, -32007),
            ("empty member name", {"": "x"}, -32007),
            ("not an object", [1, 2], -32006),
            ("a string", "{}", -32006),
        ]
        for label, document, code in rejected:
            with self.subTest(label):
                self.assertEqual(self.client.error("doc.add", {"document": document})[0], code)
                self.assertEqual(self.commit_and_count(), len(KEEP_DOCS))
                self.assert_intact()

    def test_wrong_value_kinds_are_skipped(self):
        skipped = [
            {"id": 5}, {"title": ["a", "b"]}, {"n": -1}, {"n": 1.5}, {"n": 2**64}, {"n": "7"},
            {"s": 2**63}, {"s": 1.0}, {"f": "1.0"}, {"b": 1}, {"b": "true"}, {"d": "yesterday"},
            {"d": "2024-02-30T00:00:00Z"}, {"d": 1700000000}, {"meta": [1]}, {"meta": "x"},
            {"id": None, "title": None, "meta": None}, {"title": {"a": 1}},
        ]
        for number, document in enumerate(skipped, 1):
            with self.subTest(document=json.dumps(document)):
                self.assertTrue(self.client.result("doc.add", {"document": document})["success"])
                self.assertEqual(self.commit_and_count(), len(KEEP_DOCS) + number)
                self.assert_intact(number)

    def test_deep_nesting(self):
        # The request wraps the document in 4 levels (request, params,
        # document, meta); the reader accepts 127 levels in all.
        accepted = nested(122, "deep")
        self.assertTrue(self.client.result("doc.add", {"document": {"meta": accepted}})["success"])
        self.assertEqual(self.commit_and_count(), len(KEEP_DOCS) + 1)
        code, message = self.client.error("doc.add", {"document": {"meta": nested(200, "deeper")}})
        self.assertEqual(code, -32700)
        self.assertIn("recursion limit exceeded", message)
        # Arrays nested inside a JSON field.
        deep_array = json.loads("[" * 120 + "1" + "]" * 120)
        self.assertTrue(self.client.result("doc.add", {"document": {"meta": {"a": deep_array}}})["success"])
        self.assertEqual(self.commit_and_count(), len(KEEP_DOCS) + 2)
        self.assert_intact(2)

    def test_ten_megabyte_strings(self):
        words = ("lorem ipsum dolor " * 600000)[:10 * 1024 * 1024]
        one_token = "a" * (10 * 1024 * 1024)
        documents = [
            {"id": one_token},            # one raw term of 10 MB
            {"title": one_token},         # one word longer than any token
            {"title": words},             # 1.8 million tokens
            {"meta": {"text": words[:2 * 1024 * 1024], "k" * 100000: 1}},
        ]
        for number, document in enumerate(documents, 1):
            with self.subTest(number=number):
                self.assertTrue(self.client.result("doc.add", {"document": document})["success"])
                self.assertEqual(self.commit_and_count(), len(KEEP_DOCS) + number)
                self.assert_intact(number)

    def test_large_batch_with_a_bad_document_in_the_middle(self):
        count = 100000
        bad_at = 50000
        documents = [{"id": f"b{i}", "n": i} for i in range(count)]
        documents[bad_at] = {"id": "bad", "colour": "red"}
        self.assertEqual(self.client.error("doc.add_batch", {"documents": documents}),
                         (-32007, "Field not found: colour"))
        # The documents before the bad one stay added.
        self.assertEqual(self.commit_and_count(), len(KEEP_DOCS) + bad_at)
        documents[bad_at] = {"id": "fixed"}
        response = self.client.result("doc.add_batch", {"documents": documents[bad_at:]})
        self.assertEqual(response["count"], count - bad_at)
        self.assertEqual(self.commit_and_count(), len(KEEP_DOCS) + count)
        self.assert_intact(count)


class HostileQueryTest(IntactMixin, SharedServerTestCase):
    """Queries change nothing: one server serves every case."""

    @classmethod
    def prepare(cls, client):
        create_database(client, "keep", KEEP_FIELDS, KEEP_DOCS)

    def setUp(self):
        super().setUp()
        self.client = self.connect(self.server)
        self.client.result("db.select", {"name": "keep"})
        self.connect_checker()

    def raw_call(self, params_text, method="search.query"):
        """`method` with `params_text` pasted into the request as it is."""
        self.client.send_raw(b'{"jsonrpc":"2.0","method":"' + method.encode() + b'","id":1,"params":'
                             + params_text.encode() + b"}\n")
        return self.client.read_json()

    def test_deep_nesting(self):
        leaf = '{"type":"term","field":"id","value":"1"}'
        boost = ('{"type":"boost","boost":1.0,"query":', "}")
        boolean = ('{"type":"boolean","must":[', "]}")
        cases = [
            # (label, wrapper, depth, expected count or error code); the
            # request itself nests 3 levels around the query.
            ("boost 50 deep", boost, 50, 1),
            ("boolean 30 deep", boolean, 30, 1),
            ("boost 100 deep", boost, 100, -32602),
            ("boolean 70 deep", boolean, 70, -32700),
            ("boost 5000 deep", boost, 5000, -32700),
            ("boolean 100000 deep", boolean, 100000, -32700),
        ]
        for label, (opening, closing), depth, expected in cases:
            with self.subTest(label):
                query = opening * depth + leaf + closing * depth
                response = self.raw_call('{"query":' + query + "}", "search.count")
                if expected > 0:
                    self.assertEqual(response.get("result"), {"count": expected}, response)
                else:
                    self.assertEqual(response["error"]["code"], expected, response)
                self.assert_intact()

    def test_numbers_out_of_range(self):
        term = '{"type":"term","field":"%s","value":%s}'
        cases = [
            # (params as sent, expected error code or None for a result)
            ('{"query":' + term % ("n", "18446744073709551616") + '}', -32005),
            ('{"query":' + term % ("n", "1e400") + '}', -32700),
            ('{"query":' + term % ("n", "-0") + '}', None),
            ('{"query":' + term % ("n", "1e19") + '}', -32005),
            ('{"query":' + term % ("s", "-9223372036854775809") + '}', -32005),
            ('{"query":' + term % ("s", "1e400") + '}', -32700),
            ('{"query":' + term % ("f", "1e400") + '}', -32700),
            ('{"query":' + term % ("f", "-1e-400") + '}', None),
            # 1e39 overflows the 32-bit boost: the scores are not finite.
            ('{"query":{"type":"match","field":"title","value":"kept","boost":1e39}}', "null scores"),
            ('{"query":{"type":"match","field":"title","value":"kept","boost":1e400}}', -32700),
            ('{"query":{"type":"match","field":"title","value":"kept","boost":-1}}', None),
            ('{"query":{"type":"match","field":"title","value":"kept","boost":0}}', None),
            ('{"query":{"type":"boost","boost":-1e300,"query":{"type":"all"}}}', None),
            ('{"query":{"type":"all"},"limit":1e400}', -32700),
            ('{"query":{"type":"all"},"limit":18446744073709551616}', -32602),
            ('{"query":{"type":"all"},"offset":-0.0}', -32602),
            ('{"query":{"type":"all"},"limit":1e2}', -32602),
        ]
        for params, expected in cases:
            with self.subTest(params=params):
                response = self.raw_call(params)
                if expected == "null scores":
                    hits = response["result"]["hits"]
                    self.assertEqual([hit["score"] for hit in hits], [None] * len(KEEP_DOCS))
                elif expected is None:
                    self.assertIn("result", response)
                    for hit in response["result"]["hits"]:
                        self.assertLess(abs(hit["score"]), float("inf"), hit)
                else:
                    self.assertEqual(response["error"]["code"], expected, response)
                self.assert_intact()

    def test_odd_query_members(self):
        queries = [
            {"type": "all", "type2": "x"},
            {"type": "match", "field": "title", "value": "\u0000 \ud7ff " + "w" * 100000},
            {"type": "match", "field": "title", "value": " ".join(["kept"] * 10000)},
            {"type": "term", "field": "id", "value": "x" * (1024 * 1024)},
            {"type": "boolean", "should": [{"type": "all"}] * 10000},
            {"type": "boolean", "must": [{"type": "term", "field": "n", "value": 1}] * 1000},
        ]
        for query in queries:
            with self.subTest(query=json.dumps(query)[:80]):
                self.assertIn("count", self.client.result("search.count", {"query": query}))
                self.assertIn("hits", self.client.result("search.query", {"query": query}))
                self.assert_intact()


if __name__ == "__main__":
    unittest.main()
