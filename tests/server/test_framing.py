"""Line framing, the JSON-RPC envelope and connection handling."""

import json
import socket
import threading
import unittest

from vesk_server import ServerTestCase

# The request-line limit injected into the server under test, and the real one.
LIMIT = 4096
DEFAULT_LIMIT = 268435456


def request_of_length(length, request_id):
    """A health request padded with trailing spaces to exactly `length` bytes."""
    body = json.dumps({"jsonrpc": "2.0", "method": "rpc.health", "id": request_id},
                      separators=(",", ":")).encode()
    assert len(body) <= length
    return body + b" " * (length - len(body))


def too_long_response(limit):
    return ('{"jsonrpc":"2.0","error":{"code":-32700,"message":'
            f'"Parse error: request line longer than {limit} bytes"}},"id":null}}')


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


class LineLimitTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.server = self.start(extra_args=["--max-line-bytes", str(LIMIT)])

    def connect(self):
        client = self.server.connect()
        self.addCleanup(client.close)
        return client

    def test_lines_up_to_the_limit_are_served(self):
        client = self.connect()
        for length in (LIMIT - 1, LIMIT):
            with self.subTest(length=length):
                client.send_raw(request_of_length(length, length) + b"\n")
                self.assertEqual(client.read_json(), {"jsonrpc": "2.0", "result": {"status": "ok"}, "id": length})
        # A full-length line and the next one sent together: the limit is per line.
        client.send_raw(request_of_length(LIMIT, "full") + b"\n" + request_of_length(60, "next") + b"\n")
        self.assertEqual(client.read_json()["id"], "full")
        self.assertEqual(client.read_json()["id"], "next")
        # The connection stays usable, and a last unterminated line at the limit is answered.
        self.assertEqual(client.call("server.ping", id=7)["result"]["status"], "ok")
        client.send_raw(request_of_length(LIMIT, "last"))
        client.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(client.read_json()["id"], "last")
        self.assertTrue(client.at_eof())

    def test_longer_lines_are_refused_and_the_connection_closed(self):
        over = request_of_length(LIMIT + 1, 1)
        cases = [
            ("one byte over, then a line feed", over + b"\n", False),
            ("one byte over, no line feed yet", over, False),
            ("one byte over at end of stream", over, True),
            ("after a served line", request_of_length(LIMIT, 0) + b"\n" + over + b"\n", False),
            ("all on one line", b"x" * (LIMIT * 4) + b"\n", False),
        ]
        bystander = self.connect()
        for name, data, end_stream in cases:
            with self.subTest(name):
                client = self.connect()
                client.send_raw(data)
                if end_stream:
                    client.sock.shutdown(socket.SHUT_WR)
                if data.startswith(request_of_length(LIMIT, 0)):
                    self.assertEqual(client.read_json()["id"], 0)
                self.assertEqual(client.read_line(), too_long_response(LIMIT))
                self.assertTrue(client.at_eof())
        # Other connections are unaffected, and each refusal was logged as a parse error.
        self.assertEqual(bystander.call("rpc.health")["result"], {"status": "ok"})
        def warnings(messages):
            return [m for level, _, m in messages if level == "WARN"]
        messages = self.server.wait_for_messages(lambda ms: len(warnings(ms)) >= len(cases))
        self.assertEqual(warnings(messages), [f"Parse error: request line longer than {LIMIT} bytes"] * len(cases))

    def test_a_line_is_refused_before_it_ends(self):
        # The client streams a line of 64 MiB; the server answers once the limit
        # is crossed, without waiting for the rest.
        client = self.connect()
        stop = threading.Event()

        def stream():
            try:
                for _ in range(1024):
                    if stop.is_set():
                        break
                    client.send_raw(b"x" * 65536)
            except OSError:
                pass  # the server closed the connection

        sender = threading.Thread(target=stream, daemon=True)
        sender.start()
        self.addCleanup(sender.join, 20)
        self.addCleanup(stop.set)
        self.assertEqual(client.read_line(), too_long_response(LIMIT))
        self.assertTrue(client.at_eof())


class DefaultLineLimitTest(ServerTestCase):
    def test_the_default_limit_is_256_mib(self):
        server = self.start()
        client = server.connect()
        self.addCleanup(client.close)
        spaces = b" " * (1 << 20)
        for _ in range(DEFAULT_LIMIT // len(spaces)):
            client.send_raw(spaces)
        client.send_raw(b"x")
        self.assertEqual(client.read_line(), too_long_response(DEFAULT_LIMIT))


if __name__ == "__main__":
    unittest.main()
