"""The pieces of the kill-point loop: a seeded workload whose committed
document sets are recorded outside the data directory, the server started
with a kill point armed, and the checks after each kill (vesk-check, the
documents of a commit boundary, orphaned files collected).

The checks are plain functions of their inputs so that the negative controls
can feed them wrong inputs and see them fail."""

import json
import os
import random
import subprocess
import time

import commit_trace
import vesk_server

CHECKER = os.environ.get("VESK_CHECK", "")
KILL_STATUS = 86  # KILL_POINT_EXIT_STATUS of the engine
DATABASE = "k"
FIELDS = [{"name": "id", "type": "str"}, {"name": "body", "type": "text"}]
WORDS = ["amber", "basalt", "cobalt", "dune", "ember", "fjord", "garnet", "heath", "iris", "jade"]


class ServerDied(Exception):
    """The connection broke: the server process is gone."""


def started(home, kill_point=None):
    """A server on `home`, with VESK_KILL_POINT armed when `kill_point` is
    "name:N". Returns (server, ready): ready is False when the process died
    before it was ready (the point fired during start-up)."""
    env = {"VESK_KILL_POINT": kill_point} if kill_point else None
    server = vesk_server.Server(home, env=env, wait_ready=False)
    deadline = time.monotonic() + vesk_server.DEADLINE_S
    while True:
        if any(vesk_server.READY_LINE in line for line in list(server.lines)):
            return server, True
        if server.proc.poll() is not None:
            return server, False
        if time.monotonic() > deadline:
            server.stop()
            raise AssertionError(f"server never got ready: {server.lines[-20:]}")
        time.sleep(0.01)


def documents_of(client):
    """{id: body} of every document the selected database holds now."""
    count = client.result("db.select", {"name": DATABASE})["doc_count"]
    result = client.result("search.query", {"query": {"type": "all"}, "limit": count + 10})
    docs = {hit["doc"]["id"]: hit["doc"].get("body") for hit in result["hits"]}
    if len(docs) != count or result["total_hits"] != count:
        raise AssertionError(f"doc_count {count}, total_hits {result['total_hits']}, ids {len(docs)}")
    return docs


def state_problem(actual, acceptable):
    """None when `actual` ({id: body}) equals one of the `acceptable` states
    (a list of (label, {id: body})), else a text naming the differences to
    the first acceptable state."""
    for _, state in acceptable:
        if actual == state:
            return None
    label, first = acceptable[0]
    missing = sorted(set(first) - set(actual))
    extra = sorted(set(actual) - set(first))
    changed = sorted(k for k in set(first) & set(actual) if first[k] != actual[k])
    return (f"{len(actual)} documents match none of {[l for l, _ in acceptable]}; against {label}: "
            f"missing {missing[:5]}, extra {extra[:5]}, changed {changed[:5]}")


def check_problem(index_dir):
    """None when vesk-check finds `index_dir` clean, else its report."""
    proc = subprocess.run([CHECKER, index_dir], capture_output=True, text=True, timeout=300)
    if proc.returncode == 0:
        return None
    return f"vesk-check exit {proc.returncode}: {proc.stdout[-3000:]}{proc.stderr[-1000:]}"


def referenced_files(index_dir):
    """The segment files the current "meta.json" of `index_dir` names (the
    delete file of the recorded delete opstamp only); empty without one."""
    try:
        with open(os.path.join(index_dir, "meta.json"), encoding="utf-8") as f:
            meta = json.load(f)
    except FileNotFoundError:
        return set()
    return set(commit_trace.files_named_by_meta(meta, os.listdir(index_dir)))


def orphans(index_dir):
    """Engine files (names not starting with ".") that "meta.json" does not name."""
    files = {n for n in os.listdir(index_dir) if not n.startswith(".")} - {"meta.json"}
    return files - referenced_files(index_dir)


def temporary_files(index_dir):
    return sorted(n for n in os.listdir(index_dir) if n.startswith(".tmp"))


class Workload:
    """A seeded stream of batches, deletes and commits against DATABASE, with
    the model of what each commit holds. `acked` is the state of the last
    acknowledged commit; `pending` that of a commit sent but not answered."""

    def __init__(self, seed, state, tag):
        self.rng = random.Random(seed)
        self.tag = tag
        self.acked = dict(state)
        self.pending = None
        self.serial = 0

    def run(self, client, commits, batch):
        """Runs `commits` rounds of add, delete, commit. Raises ServerDied
        when the connection breaks; `pending` then tells whether a commit was
        under way."""
        try:
            client.result("db.select", {"name": DATABASE})
            for _ in range(commits):
                model = dict(self.acked)
                docs = []
                for _ in range(self.rng.randint(1, batch)):
                    self.serial += 1
                    doc_id = f"{self.tag}-{self.serial}"
                    body = " ".join(self.rng.choice(WORDS) for _ in range(self.rng.randint(1, 6)))
                    docs.append({"id": doc_id, "body": body})
                    model[doc_id] = body
                client.result("doc.add_batch", {"documents": docs})
                if self.acked and self.rng.random() < 0.7:
                    victim = self.rng.choice(sorted(self.acked))
                    client.result("doc.delete", {"field": "id", "value": victim})
                    del model[victim]
                self.pending = model
                client.result("index.commit")
                self.acked, self.pending = model, None
        except (ConnectionError, OSError) as e:
            raise ServerDied(str(e)) from e

    def acceptable(self):
        """The states a restart may find: the last acknowledged commit, and
        the commit under way if there was one."""
        states = [("acknowledged commit", self.acked)]
        if self.pending is not None:
            states.append(("commit under way", self.pending))
        return states
