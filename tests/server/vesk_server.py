"""Starts the real vesk_indexer_openrpc binary in a temporary home and talks
to it over its Unix socket. Shared by the end-to-end test modules."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

SERVER = os.environ.get("VESK_SERVER", "")
READY_LINE = "Vesk Indexer OpenRPC is ready"
DEADLINE_S = 20.0


def log_message(line):
    """'2026-..Z  INFO target: message' -> ('INFO', 'target', 'message')."""
    parts = line.split(None, 2)
    if len(parts) < 3:
        return None
    target, _, message = parts[2].partition(": ")
    return parts[1], target, message


class Server:
    """One server process; stdout lines are collected on a thread."""

    def __init__(self, home, args=None, env=None, wait_ready=True, extra_args=(), preexec_fn=None,
                 wrapper=()):
        """`wrapper`: a command (list) the server is started under, which must
        exec it (so that the process id stays the server's)."""
        self.home = home
        self.socket_path = os.path.join(home, "s", "vesk.sock")
        self.data_dir = os.path.join(home, "data")
        if args is None:
            args = ["--dir", self.data_dir, "--socket", self.socket_path]
        args = list(args) + list(extra_args)
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "NO_COLOR": "1"}
        full_env.update({k: v for k, v in os.environ.items() if k.startswith(("ASAN_", "UBSAN_", "LSAN_", "TSAN_"))})
        if env:
            full_env.update(env)
        full_env = {k: v for k, v in full_env.items() if v is not None}
        self.proc = subprocess.Popen(list(wrapper) + [SERVER] + list(args), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, cwd=home,
                                     preexec_fn=preexec_fn)
        self.lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read_stdout, daemon=True)
        self._reader.start()
        self.stderr = b""
        if wait_ready:
            self.wait_for_line(READY_LINE)

    def _read_stdout(self):
        for raw in self.proc.stdout:
            with self._cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def messages(self):
        with self._cond:
            return [m for m in (log_message(l) for l in self.lines) if m]

    def wait_for_line(self, text, timeout=DEADLINE_S):
        self._wait_until(lambda: any(text in l for l in self.lines), f"{text!r}", timeout)

    def wait_for_messages(self, predicate, timeout=DEADLINE_S):
        """Waits until `predicate(messages)` holds and returns the messages.
        Log lines arrive through a pipe, so they may trail the socket answers."""
        # messages() takes the condition's lock again, which is reentrant.
        self._wait_until(lambda: predicate(self.messages()), "the expected messages", timeout)
        return self.messages()

    def _wait_until(self, condition, what, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                if condition():
                    return
                if self.proc.poll() is not None and not self._reader.is_alive():
                    raise AssertionError(f"server exited before logging {what}: {self.lines}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}: {self.lines}")
                self._cond.wait(min(left, 0.1))

    def wait_exit(self, timeout=DEADLINE_S):
        status = self.proc.wait(timeout)
        self._reader.join(timeout)
        self.stderr = self.proc.stderr.read()
        return status

    def connect(self):
        return Client(self.socket_path)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(DEADLINE_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class Client:
    """A connection speaking newline-delimited JSON."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(DEADLINE_S)
        self.sock.connect(path)
        self.buffer = b""

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError(f"connection closed; partial data {self.buffer[:200]!r}")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode("utf-8")

    def read_json(self):
        return json.loads(self.read_line())

    def call(self, method, params=None, id=1):
        request = {"jsonrpc": "2.0", "method": method, "id": id}
        if params is not None:
            request["params"] = params
        self.send_raw(json.dumps(request).encode() + b"\n")
        return self.read_json()

    def result(self, method, params=None):
        """The result of a call that must succeed."""
        response = self.call(method, params)
        if "result" not in response:
            raise AssertionError(f"{method} {json.dumps(params)[:200]} failed: {response}")
        return response["result"]

    def error(self, method, params=None):
        """(code, message) of a call that must fail."""
        response = self.call(method, params)
        if "error" not in response:
            raise AssertionError(f"{method} {json.dumps(params)[:200]} succeeded: {response}")
        return response["error"]["code"], response["error"]["message"]

    def healthy(self):
        """True when the server answers the liveness probe on this connection."""
        return self.call("rpc.health", id="health") == {"jsonrpc": "2.0", "result": {"status": "ok"},
                                                         "id": "health"}

    def at_eof(self):
        """True when the server closed the connection (after any buffered data)."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


def create_database(client, name, fields, documents=(), commit=True):
    """Creates `name`, selects it on `client`, adds `documents`, commits and
    reloads (when `commit`)."""
    client.result("db.create", {"name": name, "schema": {"fields": fields}})
    client.result("db.select", {"name": name})
    if documents:
        client.result("doc.add_batch", {"documents": list(documents)})
    if commit:
        client.result("index.commit")
        client.result("index.reload")


def clean_exit_problem(server):
    """Stops `server` with SIGTERM; a text describing what went wrong unless it
    exited with status 0 and no sanitizer report."""
    if server.proc.poll() is None:
        server.proc.send_signal(signal.SIGTERM)
    status = server.wait_exit()
    if status != 0 or b"Sanitizer" in server.stderr:
        return f"exit status {status}: " + server.stderr[-4000:].decode("utf-8", "replace")
    return None


class ServerTestCase(unittest.TestCase):
    """Each test gets a fresh temporary home directory."""

    def setUp(self):
        if not SERVER:
            self.skipTest("VESK_SERVER is not set")
        # Unix socket paths are limited to 108 bytes: keep the home short.
        self.home = tempfile.mkdtemp(prefix="vesk-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, **kwargs):
        server = Server(self.home, **kwargs)
        self.addCleanup(server.stop)
        return server

    def start_checked(self, **kwargs):
        """Starts a server that must, at the end of the test, stop on SIGTERM
        with status 0 and no sanitizer report."""
        server = self.start(**kwargs)
        self.addCleanup(self.stop_cleanly, server)
        return server

    def stop_cleanly(self, server):
        problem = clean_exit_problem(server)
        self.assertIsNone(problem, problem)

    def connect(self, server):
        client = server.connect()
        self.addCleanup(client.close)
        return client

    def create_database(self, client, name, fields, documents=(), commit=True):
        create_database(client, name, fields, documents, commit)

    def restart(self, server):
        """Stops `server` with SIGTERM and starts a new one on the same home."""
        self.stop_cleanly(server)
        return self.start_checked()


class SharedServerTestCase(ServerTestCase):
    """One server for all tests of a class, for tests that only read what
    `prepare` made; each test connects anew. The server must stop cleanly."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not SERVER:
            raise unittest.SkipTest("VESK_SERVER is not set")
        cls.shared_home = tempfile.mkdtemp(prefix="vesk-", dir="/tmp")
        cls.addClassCleanup(shutil.rmtree, cls.shared_home, True)
        cls.server = Server(cls.shared_home)
        cls.addClassCleanup(cls.server.stop)
        client = cls.server.connect()
        try:
            cls.prepare(client)
        finally:
            client.close()

    @classmethod
    def prepare(cls, client):
        """Makes the data the tests of the class share."""

    @classmethod
    def tearDownClass(cls):
        problem = clean_exit_problem(cls.server)
        if problem:
            raise AssertionError(problem)
