"""The rpc.discover document: its structure checked as an OpenRPC 1.x document
by a small schema validator, and its contents against what the server serves."""

import re
import unittest

from vesk_server import ServerTestCase

# The parts of the OpenRPC 1.x meta-schema that this document uses, in a
# JSON-Schema-like form that `validate` understands.
SCHEMA_OBJECT = {"type": "object"}  # any JSON Schema object, {} included

CONTENT_DESCRIPTOR = {
    "type": "object",
    "required": ["name", "schema"],
    "properties": {
        "name": {"type": "string", "minLength": 1},
        "description": {"type": "string"},
        "summary": {"type": "string"},
        "required": {"type": "boolean"},
        "deprecated": {"type": "boolean"},
        "schema": SCHEMA_OBJECT,
    },
    "additionalProperties": False,
}

METHOD = {
    "type": "object",
    "required": ["name", "params", "result"],
    "properties": {
        "name": {"type": "string", "minLength": 1},
        "description": {"type": "string"},
        "summary": {"type": "string"},
        "params": {"type": "array", "items": CONTENT_DESCRIPTOR, "uniqueBy": "name"},
        "result": CONTENT_DESCRIPTOR,
        "deprecated": {"type": "boolean"},
        "paramStructure": {"enum": ["by-name", "by-position", "either"]},
    },
    "additionalProperties": False,
}

OPENRPC_DOCUMENT = {
    "type": "object",
    "required": ["openrpc", "info", "methods"],
    "properties": {
        "openrpc": {"type": "string", "pattern": r"^1\.\d+\.\d+$"},
        "info": {
            "type": "object",
            "required": ["title", "version"],
            "properties": {
                "title": {"type": "string"},
                "description": {"type": "string"},
                "version": {"type": "string"},
                "termsOfService": {"type": "string"},
            },
            "additionalProperties": False,
        },
        "methods": {"type": "array", "items": METHOD, "uniqueBy": "name"},
        "servers": {"type": "array"},
        "components": {"type": "object"},
        "externalDocs": {"type": "object"},
    },
    "additionalProperties": False,
}

# The JSON Schema keywords a parameter or result schema may use here.
SCHEMA_KEYWORDS = {"type", "properties", "items", "required", "description", "enum"}
JSON_TYPES = {"string", "integer", "number", "boolean", "object", "array", "null"}

TYPE_CHECKS = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "boolean": lambda v: isinstance(v, bool),
}


def validate(value, schema, path="$"):
    """Every way `value` breaks `schema`, as 'path: problem' texts."""
    problems = []
    expected = schema.get("type")
    if expected and not TYPE_CHECKS[expected](value):
        return [f"{path}: expected {expected}, got {type(value).__name__}"]
    if "enum" in schema and value not in schema["enum"]:
        problems.append(f"{path}: {value!r} not one of {schema['enum']}")
    if isinstance(value, str):
        if len(value) < schema.get("minLength", 0):
            problems.append(f"{path}: shorter than {schema['minLength']}")
        if "pattern" in schema and not re.search(schema["pattern"], value):
            problems.append(f"{path}: {value!r} does not match {schema['pattern']}")
    if isinstance(value, dict):
        for member in schema.get("required", []):
            if member not in value:
                problems.append(f"{path}: missing {member}")
        properties = schema.get("properties", {})
        for member, inner in value.items():
            if member in properties:
                problems += validate(inner, properties[member], f"{path}.{member}")
            elif schema.get("additionalProperties") is False and not member.startswith("x-"):
                problems.append(f"{path}: unexpected member {member}")
    if isinstance(value, list):
        for i, item in enumerate(value):
            problems += validate(item, schema.get("items", {}), f"{path}[{i}]")
        key = schema.get("uniqueBy")
        if key:
            names = [item.get(key) for item in value if isinstance(item, dict)]
            duplicates = sorted({n for n in names if names.count(n) > 1})
            if duplicates:
                problems.append(f"{path}: duplicate {key} {duplicates}")
    return problems


def schema_problems(schema, path):
    """Checks a parameter or result schema as a JSON Schema of the kinds used here."""
    problems = [f"{path}: unknown keyword {k}" for k in schema if k not in SCHEMA_KEYWORDS]
    if "type" in schema and schema["type"] not in JSON_TYPES:
        problems.append(f"{path}: unknown type {schema['type']!r}")
    for name, inner in schema.get("properties", {}).items():
        problems += schema_problems(inner, f"{path}.properties.{name}")
    if "properties" in schema and schema.get("type") != "object":
        problems.append(f"{path}: properties on a non-object")
    return problems


EXPECTED_METHODS = [
    "rpc.discover", "rpc.health", "server.ping", "server.stats", "server.exit", "db.list",
    "db.create", "db.delete", "db.close", "db.select", "db.info", "schema.get", "doc.add",
    "doc.add_batch", "doc.delete", "index.commit", "index.reload", "search.query", "search.count",
]


class ValidatorTest(unittest.TestCase):
    """The validator itself finds the faults it is meant to find."""

    def test_broken_documents_are_caught(self):
        good = {"openrpc": "1.2.6", "info": {"title": "t", "version": "1"},
                "methods": [{"name": "m", "params": [{"name": "p", "schema": {}}],
                             "result": {"name": "r", "schema": {"type": "object"}}}]}
        self.assertEqual(validate(good, OPENRPC_DOCUMENT), [])
        method = good["methods"][0]
        cases = [
            ("version 2", {**good, "openrpc": "2.0.0"}, "does not match"),
            ("version not a string", {**good, "openrpc": 1.2}, "expected string"),
            ("no title", {**good, "info": {"version": "1"}}, "missing title"),
            ("no methods", {k: v for k, v in good.items() if k != "methods"}, "missing methods"),
            ("duplicate method", {**good, "methods": [method, method]}, "duplicate name ['m']"),
            ("nameless method", {**good, "methods": [{**method, "name": ""}]}, "shorter than 1"),
            ("param without schema", {**good, "methods": [{**method, "params": [{"name": "p"}]}]},
             "missing schema"),
            ("duplicate param", {**good, "methods": [{**method, "params": method["params"] * 2}]},
             "duplicate name ['p']"),
            ("result without name", {**good, "methods": [{**method, "result": {"schema": {}}}]},
             "missing name"),
            ("unknown member", {**good, "method": []}, "unexpected member method"),
        ]
        for label, document, fragment in cases:
            with self.subTest(label):
                problems = validate(document, OPENRPC_DOCUMENT)
                self.assertTrue(any(fragment in p for p in problems), problems)


class OpenRpcTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.start_checked()
        self.client = self.connect(self.server)
        self.document = self.client.result("rpc.discover")

    def test_document_validates_as_openrpc_1(self):
        self.assertEqual(validate(self.document, OPENRPC_DOCUMENT), [])
        for method in self.document["methods"]:
            for item in method["params"] + [method["result"]]:
                self.assertEqual(schema_problems(item["schema"], f"{method['name']}.{item['name']}"), [])
        self.assertEqual(self.document["info"], {"title": "VeskIndex API", "version": "0.1.3",
                                                 "description": "A Morvane-based full-text search server"})

    def test_methods_in_order_with_their_parameters(self):
        self.assertEqual([m["name"] for m in self.document["methods"]], EXPECTED_METHODS)
        params = {m["name"]: m["params"] for m in self.document["methods"]}
        self.assertEqual(params["doc.delete"], [
            {"name": "field", "schema": {"type": "string"}, "required": True},
            {"name": "value", "schema": {}, "required": True}])
        self.assertEqual(params["search.query"], [
            {"name": "query", "schema": {"type": "object"}, "required": True},
            {"name": "limit", "schema": {"type": "integer"}},
            {"name": "offset", "schema": {"type": "integer"}}])
        results = {m["name"]: m["result"]["name"] for m in self.document["methods"]}
        self.assertEqual(results["doc.delete"], "DeleteResult")
        self.assertEqual(results["db.delete"], "DeleteResult")

    def test_document_matches_what_the_server_serves(self):
        for method in self.document["methods"]:
            name = method["name"]
            if name == "server.exit":
                continue
            with self.subTest(name):
                response = self.client.call(name, {})
                self.assertNotEqual(response.get("error", {}).get("code"), -32601, response)
                required = [p["name"] for p in method["params"] if p.get("required")]
                if required:
                    # The first required parameter is the first one decoded.
                    code, message = self.client.error(name, {})
                    self.assertEqual((code, message),
                                     (-32602, f"Invalid params: missing field `{required[0]}`"))
        # Described result properties are the members the server answers.
        properties = {m["name"]: m["result"]["schema"].get("properties") for m in self.document["methods"]}
        for name in ("rpc.health", "server.ping", "server.stats"):
            with self.subTest(name):
                self.assertEqual(set(self.client.result(name)), set(properties[name]))
        exit_result = self.client.result("server.exit")
        self.assertEqual(set(exit_result), set(properties["server.exit"]))

    def test_document_is_the_same_on_every_call(self):
        other = self.connect(self.server)
        other.result("db.create", {"name": "x", "schema": {"fields": []}})
        self.assertEqual(other.result("rpc.discover", ["ignored"]), self.document)
        self.assertEqual(self.client.result("rpc.discover"), self.document)


if __name__ == "__main__":
    unittest.main()
