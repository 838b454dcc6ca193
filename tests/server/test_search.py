"""search.query and search.count over the socket: query definitions, paging,
stored documents in hits, visibility after commit and reload, and the demo
database."""

import json
import math
import os
import unittest

from vesk_server import ServerTestCase, SharedServerTestCase, create_database

BOOK_FIELDS = [
    {"name": "id", "type": "str"},
    {"name": "title", "type": "text"},
    {"name": "body", "type": "text"},
    {"name": "year", "type": "u64", "fast": True},
    {"name": "delta", "type": "i64"},
    {"name": "rating", "type": "f64"},
    {"name": "flag", "type": "bool"},
    {"name": "when", "type": "date"},
    {"name": "meta", "type": "json"},
    {"name": "addr", "type": "ip"},
    {"name": "secret", "type": "str", "stored": False},
]
BOOKS = [
    {"id": "a", "title": "Hello World", "body": "the quick brown fox", "year": 2001, "delta": -5,
     "rating": 4.5, "flag": True, "when": "2024-01-15T10:30:00+02:00", "meta": {"k": "v", "n": [1, 2]},
     "secret": "s1"},
    {"id": "b", "title": "hello there", "body": "lazy dog lazy dog", "year": 2002, "delta": 5,
     "rating": 3, "flag": False, "secret": "s2"},
    {"id": "c", "title": "World peace", "body": "fox and dog", "year": 2003, "delta": -5,
     "rating": 5.25, "flag": True, "addr": "127.0.0.1"},
    {"id": "d", "title": "Goodbye", "body": "nothing here", "year": 18446744073709551615,
     "delta": -9223372036854775808},
    {"id": "e"},
    {},
]
ALL = {"type": "all"}


def match(field, value, **extra):
    return {"type": "match", "field": field, "value": value, **extra}


def term(field, value):
    return {"type": "term", "field": field, "value": value}


def boolean(must=(), should=(), must_not=()):
    return {"type": "boolean", "must": list(must), "should": list(should), "must_not": list(must_not)}


def ids(result):
    return [hit["doc"].get("id") for hit in result["hits"]]


class SearchMixin:
    def search(self, query, **paging):
        result = self.client.result("search.query", {"query": query, **paging})
        self.assertEqual(set(result), {"hits", "took_ms", "total_hits"})
        self.assertIsInstance(result["took_ms"], int)
        self.assertEqual(result["total_hits"], self.client.result("search.count", {"query": query})["count"])
        scores = [hit["score"] for hit in result["hits"]]
        self.assertEqual(scores, sorted(scores, reverse=True))
        return result


class SearchTestCase(SearchMixin, ServerTestCase):
    """A server of its own with the committed "books" database selected."""

    def setUp(self):
        super().setUp()
        self.server = self.start_checked()
        self.client = self.connect(self.server)
        self.create_database(self.client, "books", BOOK_FIELDS, BOOKS)


class SharedBooksTestCase(SearchMixin, SharedServerTestCase):
    """Read-only tests on one server's committed "books" database."""

    @classmethod
    def prepare(cls, client):
        create_database(client, "books", BOOK_FIELDS, BOOKS)

    def setUp(self):
        super().setUp()
        self.client = self.connect(self.server)
        self.client.result("db.select", {"name": "books"})


class QueryTest(SharedBooksTestCase):
    def test_matching_documents(self):
        cases = [
            ("all", ALL, {"a", "b", "c", "d", "e", None}),
            ("match one word, lower-cased", match("title", "HELLO"), {"a", "b"}),
            ("match two words is either", match("title", "Hello World"), {"a", "b", "c"}),
            ("match blank is everything", match("title", " \t "), {"a", "b", "c", "d", "e", None}),
            ("match is not analysed", match("body", "dogs"), set()),
            ("match with boost", match("body", "fox", boost=2.5), {"a", "c"}),
            ("term text is verbatim", term("title", "Hello"), set()),
            ("term text lower-case", term("title", "hello"), {"a", "b"}),
            ("term raw string", term("id", "c"), {"c"}),
            ("term raw string case", term("id", "C"), set()),
            ("term u64", term("year", 2001), {"a"}),
            ("term u64 max", term("year", 18446744073709551615), {"d"}),
            ("term i64", term("delta", -5), {"a", "c"}),
            ("term i64 min", term("delta", -9223372036854775808), {"d"}),
            ("term f64 from an integer", term("rating", 3), {"b"}),
            ("term f64", term("rating", 5.25), {"c"}),
            ("term bool", term("flag", False), {"b"}),
            ("term on an unstored field", term("secret", "s2"), {"b"}),
            ("boolean must", boolean(must=[match("title", "hello"), match("body", "fox")]), {"a"}),
            ("boolean should", boolean(should=[term("id", "a"), term("id", "e")]), {"a", "e"}),
            ("boolean must_not", boolean(must=[ALL], must_not=[term("flag", True)]), {"b", "d", "e", None}),
            ("boolean should with must", boolean(must=[match("body", "dog")],
                                                 should=[match("title", "world")]), {"b", "c"}),
            ("boolean only must_not", boolean(must_not=[term("id", "a")]), set()),
            ("empty boolean", {"type": "boolean"}, set()),
            ("nested boolean", boolean(must=[boolean(should=[term("id", "a"), term("id", "b")])],
                                       must_not=[term("id", "b")]), {"a"}),
            ("boost", {"type": "boost", "boost": 3, "query": term("id", "d")}, {"d"}),
            ("unknown members ignored", {"type": "all", "field": "nope", "extra": [1]},
             {"a", "b", "c", "d", "e", None}),
        ]
        for label, query, expected in cases:
            with self.subTest(label):
                result = self.search(query, limit=100)
                self.assertEqual(result["total_hits"], len(expected))
                self.assertEqual(set(ids(result)), expected)

    def test_query_errors(self):
        cases = [
            ("unknown field in match", match("nope", "x"), (-32007, "Field not found: nope")),
            ("unknown field in term", term("nope", 1), (-32007, "Field not found: nope")),
            ("unknown field in a second should clause",
             boolean(should=[term("id", "a"), match("nope", "x"), term("id", "b")]),
             (-32007, "Field not found: nope")),
            ("unknown field under boost", {"type": "boost", "boost": 1, "query": term("zz", 1)},
             (-32007, "Field not found: zz")),
            ("term text with a number", term("title", 5), (-32005, "Invalid query: Expected string value")),
            ("term u64 negative", term("year", -1), (-32005, "Invalid query: Expected unsigned integer value")),
            ("term u64 too big", term("year", 2**64), (-32005, "Invalid query: Expected unsigned integer value")),
            ("term u64 fraction", term("year", 1.5), (-32005, "Invalid query: Expected unsigned integer value")),
            ("term u64 string", term("year", "1"), (-32005, "Invalid query: Expected unsigned integer value")),
            ("term i64 too big", term("delta", 2**63), (-32005, "Invalid query: Expected integer value")),
            ("term i64 too small", term("delta", -2**63 - 1), (-32005, "Invalid query: Expected integer value")),
            ("term f64 string", term("rating", "1.0"), (-32005, "Invalid query: Expected floating point value")),
            ("term bool number", term("flag", 1), (-32005, "Invalid query: Expected boolean value")),
            ("term date", term("when", "2024-01-15T10:30:00Z"),
             (-32005, "Invalid query: Unsupported field type for term query: when")),
            ("term json", term("meta", "v"), (-32005, "Invalid query: Unsupported field type for term query: meta")),
            ("term ip", term("addr", "127.0.0.1"),
             (-32005, "Invalid query: Unsupported field type for term query: addr")),
        ]
        for label, query, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.client.error("search.query", {"query": query}), expected)
                self.assertEqual(self.client.error("search.count", [query]), expected)

    def test_undecodable_queries(self):
        cases = [
            ("no type", {"field": "id"}, "missing field `type`"),
            ("unknown type", {"type": "wildcard"}, "unknown variant `wildcard`"),
            ("type not a string", {"type": 1}, ""),
            ("query not an object", [ALL], ""),
            ("match without value", {"type": "match", "field": "title"}, "missing field `value`"),
            ("match without field", {"type": "match", "value": "x"}, "missing field `field`"),
            ("match value a number", match("title", 5), ""),
            ("match boost a string", match("title", "x", boost="2"), ""),
            ("term without value", {"type": "term", "field": "id"}, "missing field `value`"),
            ("boolean clauses not a list", {"type": "boolean", "must": ALL}, ""),
            ("boolean bad clause", boolean(should=[ALL, {"type": "nope"}]), "unknown variant `nope`"),
            ("boost without query", {"type": "boost", "boost": 2}, "missing field `query`"),
            ("boost without factor", {"type": "boost", "query": ALL}, "missing field `boost`"),
            ("range without bounds", {"type": "range", "field": "year"},
             "range needs at least one of gt, gte, lt, lte"),
        ]
        for label, query, fragment in cases:
            with self.subTest(label):
                for method in ("search.query", "search.count"):
                    code, message = self.client.error(method, {"query": query})
                    self.assertEqual(code, -32602, message)
                    self.assertTrue(message.startswith("Invalid params: " + fragment), message)
        self.assertEqual(self.client.error("search.query", {"query": {"type": "range", "field": "year"}}),
                         (-32602, "Invalid params: range needs at least one of gt, gte, lt, lte"))

    def test_ranking_and_boost(self):
        # "lazy dog lazy dog" holds dog twice in fewer words than the others.
        plain = self.search(match("body", "dog"))
        self.assertEqual(ids(plain)[0], "b")
        self.assertEqual(set(ids(plain)), {"b", "c"})
        boosted = self.search(match("body", "dog", boost=2))
        wrapped = self.search({"type": "boost", "boost": 2, "query": match("body", "dog")})
        for before, after in ((plain, boosted), (plain, wrapped)):
            self.assertEqual(ids(before), ids(after))
            for hit, doubled in zip(before["hits"], after["hits"]):
                self.assertTrue(math.isclose(doubled["score"], 2 * hit["score"], rel_tol=1e-6))
        # Every document matches "all" with the same score; ties go to the
        # earlier document, so the order is stable across pages.
        everything = self.search(ALL, limit=100)
        self.assertEqual(len({hit["score"] for hit in everything["hits"]}), 1)

    def test_stored_documents_in_hits(self):
        hits = {hit["doc"].get("id"): hit["doc"] for hit in self.search(ALL, limit=100)["hits"]}
        self.assertEqual(hits["a"], {"id": "a", "title": "Hello World", "body": "the quick brown fox",
                                     "year": 2001, "delta": -5, "rating": 4.5, "flag": True,
                                     "when": "2024-01-15 8:30:00.0 +00:00:00",
                                     "meta": {"k": "v", "n": [1, 2]}})
        self.assertNotIn("addr", hits["c"])  # IP values are never taken from JSON
        self.assertNotIn("secret", hits["b"])
        self.assertEqual(hits["d"]["year"], 18446744073709551615)
        self.assertEqual(hits["d"]["delta"], -9223372036854775808)
        self.assertEqual(hits["e"], {"id": "e"})
        self.assertEqual(hits[None], {})
        # A float field given an integer reads back as a float.
        self.client.send_raw(json.dumps({"jsonrpc": "2.0", "method": "search.query", "id": 1,
                                         "params": {"query": term("id", "b")}}).encode() + b"\n")
        self.assertIn('"rating":3.0', self.client.read_line())


class PagingTest(SharedBooksTestCase):
    @classmethod
    def prepare(cls, client):
        super().prepare(client)
        client.result("doc.add_batch", {"documents": [{"id": f"p{i}", "body": "page " * (i % 7 + 1)}
                                                      for i in range(25)]})
        client.result("index.commit")
        client.result("index.reload")

    def setUp(self):
        super().setUp()
        self.query = match("body", "page")
        self.ranking = ids(self.search(self.query, limit=1000))
        self.assertEqual(len(self.ranking), 25)

    def test_limit_and_offset(self):
        cases = [
            ({}, 0, 10), ({"limit": 3}, 0, 3), ({"offset": 5}, 5, 10), ({"offset": 5, "limit": 10}, 5, 10),
            ({"offset": 20, "limit": 10}, 20, 10), ({"offset": 25}, 25, 10), ({"offset": 1000}, 1000, 10),
            ({"limit": 1, "offset": 24}, 24, 1),
        ]
        for paging, offset, limit in cases:
            with self.subTest(paging=paging):
                result = self.search(self.query, **paging)
                self.assertEqual(result["total_hits"], 25)
                self.assertEqual(ids(result), self.ranking[offset:offset + limit])
        # By position: query, limit, offset.
        self.assertEqual(ids(self.client.result("search.query", [self.query, 2, 3])), self.ranking[3:5])
        self.assertEqual(self.client.result("search.count", [self.query]), {"count": 25})

    def test_huge_limit_and_offset(self):
        top = 2**64 - 1
        cases = [({"limit": top}, self.ranking), ({"offset": top}, []), ({"limit": top, "offset": top}, []),
                 ({"limit": top, "offset": 20}, self.ranking[20:]), ({"limit": 2**63, "offset": 2**63}, [])]
        for paging, expected in cases:
            with self.subTest(paging=paging):
                result = self.search(self.query, **paging)
                self.assertEqual((ids(result), result["total_hits"]), (expected, 25))

    def test_bad_paging(self):
        self.assertEqual(self.client.error("search.query", {"query": ALL, "limit": 0}),
                         (-32602, "Invalid params: limit must be at least 1"))
        self.assertEqual(self.client.error("search.query", [ALL, 0]),
                         (-32602, "Invalid params: limit must be at least 1"))
        for paging in ({"limit": -1}, {"limit": 1.5}, {"limit": "10"}, {"limit": 2**64}, {"offset": -1},
                       {"offset": True}, {"offset": 2**64}, {"limit": [1]}, {"limit": None},
                       {"offset": None}):
            with self.subTest(paging=paging):
                code, message = self.client.error("search.query", {"query": ALL, **paging})
                self.assertEqual(code, -32602)
                self.assertTrue(message.startswith("Invalid params: "), message)
        for params in (None, {}, [], {"limit": 3}, ALL):
            with self.subTest(params=params):
                for method in ("search.query", "search.count"):
                    code, message = self.client.error(method, params)
                    self.assertEqual(code, -32602)


class VisibilityTest(SearchTestCase):
    def count(self, client=None):
        return (client or self.client).result("search.count", {"query": ALL})["count"]

    def test_commit_then_reload(self):
        self.client.result("doc.add", {"document": {"id": "new", "title": "fresh words"}})
        self.client.result("doc.delete", {"field": "id", "value": "a"})
        self.client.result("index.reload")
        self.assertEqual(self.count(), len(BOOKS))
        self.client.result("index.commit")
        self.client.result("index.reload")
        self.assertEqual(self.count(), len(BOOKS))  # one added, one deleted
        self.assertEqual(ids(self.search(match("title", "fresh"))), ["new"])
        self.assertEqual(self.search(term("id", "a"))["total_hits"], 0)
        # A blank match counts live documents only.
        self.assertEqual(self.search(match("title", ""))["total_hits"], len(BOOKS))

    def test_selection_errors(self):
        other = self.connect(self.server)
        for method in ("search.query", "search.count"):
            self.assertEqual(other.error(method, {"query": ALL}), (-32003, "No database selected"))
        other.result("db.select", {"name": "books"})
        self.client.result("db.delete", {"name": "books"})
        for method in ("search.query", "search.count"):
            self.assertEqual(self.client.error(method, {"query": ALL}), (-32003, "No database selected"))
            self.assertEqual(other.error(method, {"query": ALL}), (-32001, "Database not found: books"))

    def test_searches_after_close_and_restart(self):
        self.client.result("doc.add", {"document": {"id": "uncommitted"}})
        self.client.result("db.close", {"name": "books"})
        self.client.result("db.select", {"name": "books"})
        self.assertEqual(self.count(), len(BOOKS))
        self.client.result("doc.add", {"document": {"id": "at shutdown"}})
        self.client.close()
        server = self.restart(self.server)
        client = self.connect(server)
        client.result("db.select", {"name": "books"})
        self.assertEqual(self.count(client), len(BOOKS) + 1)
        self.assertEqual(client.result("search.query", {"query": term("id", "at shutdown")})["total_hits"], 1)


class DemoDatabaseTest(ServerTestCase):
    def messages(self, server):
        return [m for _, _, m in server.messages()]

    def test_first_and_second_start(self):
        server = self.start_checked()
        self.assertIn("Created demo database with 5 sample documents", self.messages(server))
        self.assertNotIn("Demo database already exists, skipping creation", self.messages(server))
        client = self.connect(server)
        self.assertEqual(client.result("db.select", {"name": "demo"})["doc_count"], 5)
        self.assertEqual(client.result("schema.get")["fields"], [
            {"name": name, "type": kind, "stored": True, "indexed": True, "fast": False}
            for name, kind in (("id", "str"), ("title", "text"), ("body", "text"))])
        self.assertEqual(client.result("search.count", {"query": ALL}), {"count": 5})
        found = client.result("search.query", {"query": match("body", "phrases")})
        self.assertEqual([hit["doc"] for hit in found["hits"]], [{
            "id": "2", "title": "Full-Text Search Basics",
            "body": "Full-text search allows you to find documents by matching words and phrases."}])
        self.assertEqual(ids(client.result("search.query", {"query": term("id", "3")})), ["3"])
        client.close()

        server = self.restart(server)
        self.assertIn("Demo database already exists, skipping creation", self.messages(server))
        self.assertFalse(any(m.startswith("Created demo database") for m in self.messages(server)))
        client = self.connect(server)
        client.result("db.select", {"name": "demo"})
        self.assertEqual(client.result("search.count", {"query": ALL}), {"count": 5})

        # An ordinary database: deleted, it comes back at the next start.
        client.result("db.delete", {"name": "demo"})
        client.close()
        server = self.restart(server)
        self.assertIn("Created demo database with 5 sample documents", self.messages(server))
        self.assertEqual(self.connect(server).result("db.select", {"name": "demo"})["doc_count"], 5)

    def test_unusable_demo_directory(self):
        os.makedirs(os.path.join(self.home, "data", "demo"))
        server = self.start_checked()
        self.assertIn("Failed to create demo database: Database already exists: demo", self.messages(server))
        self.assertTrue(self.connect(server).healthy())


if __name__ == "__main__":
    unittest.main()
