"""Signal and client-driven shutdown and the log lines around it."""

import os
import signal
import unittest

from vesk_server import ServerTestCase

START_LINES = [
    "Starting Vesk Indexer OpenRPC backend",
    "Data directory: ",
    "Socket path: ",
    "JSON-RPC server listening on ",
    "Vesk Indexer OpenRPC is ready",
]
STOP_LINES = [
    "Shutdown requested, stopping server",
    "Closing all indexes...",
    "Closed 1 indexes: demo",
    "Server stopped",
]


class ShutdownTest(ServerTestCase):
    def assert_lines_in_order(self, server, expected):
        messages = [m for _, _, m in server.messages()]
        position = 0
        for text in expected:
            found = [i for i, m in enumerate(messages) if m.startswith(text) and i >= position]
            self.assertTrue(found, f"{text!r} missing after line {position}: {messages}")
            position = found[0] + 1
        return messages

    def test_signals_stop_the_server(self):
        for signum, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(name):
                server = self.start()
                server.proc.send_signal(signum)
                self.assertEqual(server.wait_exit(), 0)
                messages = self.assert_lines_in_order(
                    server,
                    START_LINES + [f"Received {name}, initiating graceful shutdown"] + STOP_LINES)
                self.assertEqual(messages[-1], "Server stopped")
                self.assertIn("Closed 1 indexes: demo", messages)
                self.assertFalse(os.path.exists(server.socket_path))
                for level, _, message in server.messages():
                    self.assertEqual(level, "INFO", message)

    def test_server_exit_method(self):
        server = self.start()
        client = server.connect()
        response = client.call("server.exit", id=42)
        self.assertEqual(response, {"jsonrpc": "2.0", "id": 42,
                                    "result": {"message": "Server shutdown initiated", "success": True}})
        self.assertEqual(server.wait_exit(), 0)
        messages = self.assert_lines_in_order(server, START_LINES + STOP_LINES)
        self.assertFalse(any(m.startswith("Received SIG") for m in messages))
        self.assertFalse(os.path.exists(server.socket_path))
        client.close()

    def test_log_layout_colours_and_filter(self):
        server = self.start(env={"NO_COLOR": None, "VESK_LOG": "error,vesk_indexer_openrpc=debug"})
        client = server.connect()
        client.call("rpc.health", id=7)
        client.close()
        server.wait_for_line("Client disconnected")
        server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait_exit(), 0)
        # The per-target directive applies; the bare "error" cannot lower the default.
        first = server.lines[0]
        self.assertRegex(first, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z \x1b\[32m INFO\x1b\[m "
                                r"vesk_indexer_openrpc: Starting Vesk Indexer OpenRPC backend$")
        self.assertTrue(any("Received request: rpc.health (id: 7)" in l for l in server.lines))

    def test_shutdown_commits_open_databases(self):
        server = self.start()
        client = server.connect()
        schema = {"fields": [{"name": "title", "type": "text"}]}
        self.assertIn("result", client.call("db.create", {"name": "notes", "schema": schema}, id=1))
        self.assertIn("result", client.call("db.create", {"name": "empty", "schema": schema}, id=2))
        self.assertIn("result", client.call("db.select", {"name": "notes"}, id=3))
        self.assertIn("result", client.call("doc.add", {"document": {"title": "kept"}}, id=4))
        client.call("server.exit", id=5)
        self.assertEqual(server.wait_exit(), 0)
        closed = [m for _, _, m in server.messages() if m.startswith("Closed ")]
        self.assertEqual(len(closed), 1)
        prefix, names = closed[0].split(": ", 1)
        self.assertEqual(prefix, "Closed 3 indexes")
        self.assertEqual(sorted(names.split(", ")), ["demo", "empty", "notes"])
        client.close()

        # The uncommitted document was committed at shutdown.
        server = self.start()
        client = server.connect()
        response = client.call("db.select", {"name": "notes"}, id=6)
        self.assertEqual(response["result"], {"success": True, "name": "notes", "doc_count": 1})
        client.close()


if __name__ == "__main__":
    unittest.main()
