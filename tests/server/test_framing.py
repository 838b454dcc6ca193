"""Line framing, the JSON-RPC envelope and connection handling."""

import json
import threading
import unittest

from vesk_server import ServerTestCase


class FramingTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.start()
        self.client = self.server.connect()
        self.addCleanup(self.client.close)

    def raw(self, data):
        self.client.send_raw(data)
        return self.client.read_json()

    def assert_parse_error(self, response, fragment=""):
        self.assertEqual(response["id"], None)
        self.assertEqual(response["error"]["code"], -32700)
        self.assertTrue(response["error"]["message"].startswith("Parse error: "), response)
        self.assertIn(fragment, response["error"]["message"])
        self.assertNotIn("result", response)

    def test_health_is_exact(self):
        self.client.send_raw(b'{"jsonrpc":"2.0","method":"rpc.health","id":1}\n')
        self.assertEqual(self.client.read_line(), '{"jsonrpc":"2.0","result":{"status":"ok"},"id":1}')

    def test_undecodable_lines_get_parse_errors(self):
        cases = [
            ("blank line", b"\n", "unexpected end of input"),
            ("spaces only", b"   \r\n", "unexpected end of input"),
            ("two objects", b'{"jsonrpc":"2.0","method":"server.exit","id":1} {"jsonrpc":"2.0","method":"server.exit","id":2}\n', "end of input"),
            ("batch", b'[{"jsonrpc":"2.0","method":"rpc.health","id":1}]\n', "expected struct RpcRequest"),
            ("jsonrpc is a number", b'{"jsonrpc":2,"method":"rpc.health","id":1}\n', "jsonrpc"),
            ("missing method", b'{"jsonrpc":"2.0","id":1}\n', "missing field `method`"),
            ("not json", b"hello\n", "syntax error"),
            ("depth 128", b"[" * 128 + b"]" * 128 + b"\n", "recursion limit exceeded"),
            ("100000 brackets", b"[" * 100000 + b"\n", "recursion limit exceeded"),
        ]
        for name, line, fragment in cases:
            with self.subTest(name):
                self.assert_parse_error(self.raw(line), fragment)
        # Neither of the two objects on one line ran: the server still answers.
        self.assertEqual(self.client.call("rpc.health")["result"], {"status": "ok"})

    def test_depth_127_is_accepted(self):
        params = json.loads("[" * 126 + "]" * 126)
        response = self.client.call("server.ping", params=params, id=5)
        self.assertEqual(response["result"], {"status": "ok", "version": "0.1.3"})

    def test_ids_are_echoed_unchanged(self):
        for request_id in ("abc", {"k": [1, {"z": None}]}, [1, "2"], 1.5, -7, None, 2**64 - 1):
            with self.subTest(id=request_id):
                self.assertEqual(self.client.call("rpc.health", id=request_id)["id"], request_id)
        # A notification (no id) is still answered, with id null.
        response = self.raw(b'{"jsonrpc":"2.0","method":"rpc.health"}\n')
        self.assertEqual(response, {"jsonrpc": "2.0", "result": {"status": "ok"}, "id": None})

    def test_jsonrpc_text_is_not_compared(self):
        response = self.raw(b'{"jsonrpc":"1.0","method":"server.ping","id":3}\n')
        self.assertEqual(response["result"]["version"], "0.1.3")

    def test_unknown_method(self):
        self.client.send_raw(b'{"jsonrpc":"2.0","method":"no.such","id":9}\n')
        self.assertEqual(self.client.read_line(),
                         '{"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: no.such"},"id":9}')
        # Methods are matched exactly, case included.
        self.assertEqual(self.client.call("RPC.HEALTH")["error"]["code"], -32601)

    def test_pipelined_lines_are_answered_in_order(self):
        lines = b"".join(
            json.dumps({"jsonrpc": "2.0", "method": m, "id": i}).encode() + b"\n"
            for i, m in enumerate(["rpc.health", "nope", "server.ping"] * 20))
        self.client.send_raw(lines + b"garbage\n")
        for i in range(60):
            self.assertEqual(self.client.read_json()["id"], i)
        self.assert_parse_error(self.client.read_json())

    def test_final_request_without_line_feed(self):
        self.client.send_raw(b'{"jsonrpc":"2.0","method":"rpc.health","id":"last"}')
        self.client.sock.shutdown(1)  # end of stream, no line feed
        self.assertEqual(self.client.read_json()["id"], "last")
        self.assertTrue(self.client.at_eof())

    def test_large_line(self):
        big = "x" * (8 * 1024 * 1024)
        response = self.client.call("rpc.health", params={"blob": big}, id=big[:10])
        self.assertEqual(response["result"], {"status": "ok"})

    def test_invalid_utf8_closes_only_that_connection(self):
        other = self.server.connect()
        self.addCleanup(other.close)
        self.client.send_raw(b'{"jsonrpc":"2.0","method":"rpc.health","id":"\xff"}\n')
        self.assertTrue(self.client.at_eof())
        self.server.wait_for_line("Connection error: ")
        self.assertIn("stream did not contain valid UTF-8", "\n".join(self.server.lines))
        self.assertEqual(other.call("rpc.health")["result"], {"status": "ok"})

    def test_connections_run_in_parallel(self):
        # A connection stuck in the middle of a line blocks nobody else.
        self.client.send_raw(b'{"jsonrpc":"2.0",')
        results = []

        def ping(i):
            c = self.server.connect()
            results.append(c.call("server.ping", id=i)["id"])
            c.close()

        threads = [threading.Thread(target=ping, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(20)
        self.assertEqual(sorted(results), list(range(8)))
        self.client.send_raw(b'"method":"rpc.health","id":0}\n')
        self.assertEqual(self.client.read_json()["result"], {"status": "ok"})


if __name__ == "__main__":
    unittest.main()
