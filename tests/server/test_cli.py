"""Command line, start-up checks and the socket path."""

import os
import signal
import socket
import subprocess
import unittest

from vesk_server import SERVER, Client, ServerTestCase


def run_cli(args, env, cwd):
    return subprocess.run([SERVER] + args, capture_output=True, env=env, cwd=cwd, timeout=20)


class CommandLineTest(ServerTestCase):
    def env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin"), "HOME": self.home, "NO_COLOR": "1"}
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def test_help_and_version(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                r = run_cli([flag], self.env(), self.home)
                self.assertEqual(r.returncode, 0)
                out = r.stdout.decode()
                self.assertIn("Vesk Indexer OpenRPC backend \u2014 JSON-RPC 2.0 server over Unix socket", out)
                for text in ("-d,--dir", "DIR", "Base directory for all indexes", "~/vesk/var/index",
                             "-s,--socket", "SOCKET", "Unix socket path for JSON-RPC interface",
                             "~/vesk/var/sockets/vesk_indexer_openrpc.sock", "-V,--version"):
                    self.assertIn(text, out)
                self.assertNotIn("--max-line-bytes", out)  # a test hook, not advertised
        for flag in ("--version", "-V"):
            with self.subTest(flag=flag):
                r = run_cli([flag], self.env(), self.home)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout.decode().strip(), "vesk_indexer_openrpc 0.1.3")

    def test_rejected_command_lines_exit_2(self):
        cases = [
            ("unknown option", ["--bogus"], self.env(), "--bogus"),
            ("missing value", ["--dir"], self.env(), "--dir"),
            ("stray argument", ["extra"], self.env(), "extra"),
            ("HOME unset for a default", [], self.env(HOME=None), "HOME environment variable not set"),
            ("HOME unset for a value", ["--dir", "/tmp/x", "-s", "~/s"], self.env(HOME=None),
             "HOME environment variable not set"),
        ]
        for name, args, env, fragment in cases:
            with self.subTest(name):
                r = run_cli(args, env, self.home)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(fragment, r.stderr.decode())
                self.assertEqual(r.stdout, b"")

    def test_tilde_expansion_and_defaults(self):
        # "~/d" expands against HOME; a lone "~" names a relative directory.
        server = self.start(args=["--dir", "~/d", "--socket", "~"])
        self.assertTrue(os.path.isdir(os.path.join(self.home, "d")))
        self.assertTrue(os.path.exists(os.path.join(self.home, "~")))
        messages = [m for _, _, m in server.messages()]
        self.assertIn(f'Data directory: "{self.home}/d"', messages)
        self.assertIn('Socket path: "~"', messages)

        server.stop()
        defaults = self.start(args=[])
        self.assertTrue(os.path.isdir(os.path.join(self.home, "vesk", "var", "index")))
        sock = os.path.join(self.home, "vesk", "var", "sockets", "vesk_indexer_openrpc.sock")
        self.assertIn(f"JSON-RPC server listening on \"{sock}\"", [m for _, _, m in defaults.messages()])
        client = Client(sock)
        self.assertEqual(client.call("rpc.health")["result"], {"status": "ok"})
        client.close()


class SocketPathTest(ServerTestCase):
    def test_creates_the_socket_directory_chain(self):
        path = os.path.join(self.home, "a", "b", "c", "v.sock")
        self.start(args=["--dir", os.path.join(self.home, "data"), "--socket", path])
        self.assertTrue(os.path.exists(path))

    def test_refuses_to_delete_what_is_not_a_socket(self):
        regular = os.path.join(self.home, "notes.txt")
        with open(regular, "w") as f:
            f.write("keep me")
        directory = os.path.join(self.home, "dir")
        os.mkdir(directory)
        os.symlink(regular, os.path.join(self.home, "link"))
        for path, kind in ((regular, "a regular file"), (directory, "a directory"),
                           (os.path.join(self.home, "link"), "a symbolic link")):
            with self.subTest(kind):
                server = self.start(args=["--dir", os.path.join(self.home, "data"), "--socket", path],
                                    wait_ready=False)
                self.assertEqual(server.wait_exit(), 1)
                self.assertIn(f"Error: refusing to replace \"{path}\": it is {kind}, not a socket",
                              server.stderr.decode())
        with open(regular) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertTrue(os.path.isdir(directory))
        self.assertTrue(os.path.islink(os.path.join(self.home, "link")))

    def test_replaces_a_stale_socket_even_if_in_use(self):
        first = self.start()
        second = self.start()  # same paths: takes the socket over
        client = second.connect()
        self.assertEqual(client.call("server.ping")["result"]["status"], "ok")
        client.close()
        self.assertIsNone(first.proc.poll())

    def test_a_replaced_server_leaves_the_new_socket_at_shutdown(self):
        def by_signal(server, _client):
            server.proc.send_signal(signal.SIGTERM)

        def by_exit_method(_server, client):
            self.assertTrue(client.call("server.exit")["result"]["success"])

        for name, stop in (("SIGTERM", by_signal), ("server.exit", by_exit_method)):
            with self.subTest(name):
                first = self.start()
                # Connected before the takeover: the only way left to reach the first server.
                first_client = first.connect()
                self.addCleanup(first_client.close)
                second = self.start()  # same paths: takes the socket over
                stop(first, first_client)
                self.assertEqual(first.wait_exit(), 0)
                self.assertIn("Server stopped", [m for _, _, m in first.messages()])
                self.assertTrue(os.path.exists(second.socket_path))
                client = second.connect()
                self.assertEqual(client.call("rpc.health")["result"], {"status": "ok"})
                client.close()
                # The owner still removes its own socket.
                second.stop()
                self.assertFalse(os.path.exists(second.socket_path))

    def test_start_up_failure_exits_1(self):
        blocker = os.path.join(self.home, "file")
        with open(blocker, "w") as f:
            f.write("x")
        server = self.start(args=["--dir", os.path.join(blocker, "sub"), "--socket",
                                  os.path.join(self.home, "v.sock")], wait_ready=False)
        self.assertEqual(server.wait_exit(), 1)
        self.assertTrue(server.stderr.decode().startswith("Error: failed to create data directory"))


if __name__ == "__main__":
    unittest.main()
