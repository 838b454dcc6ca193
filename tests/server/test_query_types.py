"""Phrase, fuzzy, regular-expression, prefix and range queries over the
socket: the documents they find through search.query and search.count, and
the code and text of each malformed definition."""

import unittest

from test_search import SharedBooksTestCase


def phrase(field, value, **extra):
    return {"type": "phrase", "field": field, "value": value, **extra}


def fuzzy(field, value, **extra):
    return {"type": "fuzzy", "field": field, "value": value, **extra}


def regex(field, value):
    return {"type": "regex", "field": field, "value": value}


def prefix(field, value):
    return {"type": "prefix", "field": field, "value": value}


def range_(field, **bounds):
    return {"type": "range", "field": field, **bounds}


class QueryTypesTest(SharedBooksTestCase):
    def found(self, query):
        result = self.search(query, limit=100)
        count = self.client.result("search.count", {"query": query})["count"]
        self.assertEqual(count, result["total_hits"])
        self.assertEqual(count, len(result["hits"]))
        return {hit["doc"].get("id") for hit in result["hits"]}

    def test_matching_documents(self):
        cases = [
            ("phrase in order", phrase("body", "quick brown"), {"a"}),
            ("phrase is lower-cased", phrase("body", "Quick BROWN"), {"a"}),
            ("phrase order matters", phrase("body", "brown quick"), set()),
            ("phrase words apart", phrase("body", "fox dog"), set()),
            ("phrase slop is not used", phrase("body", "quick fox", slop=3), set()),
            ("phrase of one word", phrase("body", "fox"), {"a", "c"}),
            ("fuzzy one edit", fuzzy("body", "fix"), {"a", "c"}),
            ("fuzzy is lower-cased", fuzzy("body", "LAZZY"), {"b"}),
            ("fuzzy two edits", fuzzy("body", "dxx", distance=2), {"a", "b", "c"}),  # dog, fox
            ("fuzzy swap costs two", fuzzy("body", "ofx"), set()),
            ("fuzzy swap costs one with prefix", fuzzy("body", "ofx", prefix=True), {"a", "c"}),
            ("fuzzy never matches a prefix only", fuzzy("body", "qui", prefix=True), set()),
            ("regex", regex("body", "d[aeiou]g"), {"b", "c"}),
            ("regex whole term", regex("body", "fo"), set()),
            ("prefix", prefix("body", "qui"), {"a"}),
            ("prefix is not lower-cased", prefix("body", "Qui"), set()),
            ("prefix special characters are literal", prefix("body", "f.x"), set()),
            ("prefix empty is every term", prefix("body", ""), {"a", "b", "c", "d"}),
            ("range u64 both bounds", range_("year", gte=2002, lte=2003), {"b", "c"}),
            ("range u64 excluded lower", range_("year", gt=2002), {"c", "d"}),
            ("range u64 excluded upper", range_("year", lt=2002), {"a"}),
            ("range inclusive wins", range_("year", gt=2001, gte=2001, lt=2002), {"a"}),
            ("range u64 upper 0 excluded", range_("year", lt=0), set()),
            ("range empty", range_("year", gte=2003, lte=2002), set()),
            ("range i64", range_("delta", lt=0), {"a", "c", "d"}),
            ("range f64", range_("rating", gte=4.5), {"a", "c"}),
            ("range f64 from an integer", range_("rating", gt=3), {"a", "c"}),
        ]
        for label, query, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.found(query), expected)

    def test_phrase_occurring_twice_scores_higher(self):
        query = {"type": "boolean", "should": [phrase("body", "lazy dog"), phrase("body", "fox and")]}
        hits = self.search(query)["hits"]
        self.assertEqual([hit["doc"]["id"] for hit in hits], ["b", "c"])

    def test_malformed_definitions(self):
        cases = [
            ("phrase blank", phrase("body", "  "), -32005,
             "Invalid query: Phrase query requires at least one term"),
            ("phrase unknown field", phrase("nope", "a b"), -32007, "Field not found: nope"),
            ("phrase without positions", phrase("id", "a b"), -32603,
             "Index error: Schema error: 'Applied phrase query on field \"id\", "
             "which does not have positions indexed'"),
            ("phrase slop of the wrong type", phrase("body", "a b", slop=-1), -32602, None),
            ("fuzzy distance 3", fuzzy("body", "fox", distance=3), -32603,
             "Index error: An invalid argument was passed: 'Levenshtein distance of 3 is not "
             "allowed. Choose a value less than 3'"),
            ("fuzzy distance over u8", fuzzy("body", "fox", distance=256), -32602, None),
            ("fuzzy without value", {"type": "fuzzy", "field": "body"}, -32602,
             "Invalid params: missing field `value`"),
            ("regex unbalanced", regex("body", "(fo"), -32603, None),
            ("regex too large", regex("body", "a{1000}{1000}"), -32603, None),
            ("regex unknown field", regex("nope", "a"), -32007, "Field not found: nope"),
            ("prefix without field", {"type": "prefix", "value": "a"}, -32602,
             "Invalid params: missing field `field`"),
            ("range without bounds", range_("year"), -32602,
             "Invalid params: range needs at least one of gt, gte, lt, lte"),
            ("range on text", range_("title", gt=1), -32005,
             "Invalid query: Range query not supported for field: title"),
            ("range u64 negative", range_("year", gte=-1), -32005,
             "Invalid query: Expected unsigned integer value"),
            ("range i64 fraction", range_("delta", lt=1.5), -32005,
             "Invalid query: Expected integer value"),
            ("range f64 string", range_("rating", lte="x"), -32005,
             "Invalid query: Expected floating point value"),
        ]
        for label, query, code, message in cases:
            for method, params in (("search.query", {"query": query}), ("search.count", [query])):
                with self.subTest(label, method=method):
                    got_code, got_message = self.client.error(method, params)
                    self.assertEqual(got_code, code, got_message)
                    if message is not None:
                        self.assertEqual(got_message, message)
                    elif code == -32603:
                        self.assertTrue(got_message.startswith("Index error: "), got_message)
                    else:
                        self.assertTrue(got_message.startswith("Invalid params: "), got_message)
        self.assertTrue(self.client.healthy())


if __name__ == "__main__":
    unittest.main()
