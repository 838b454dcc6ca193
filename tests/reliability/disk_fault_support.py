"""Helpers shared by the I/O fault tests: documents, what a database holds,
reopening its writer, leftover temporary files and the offline checker."""

import os
import random
import subprocess

FIELDS = [{"name": "id", "type": "str"}, {"name": "body", "type": "text"}]
ALL = {"type": "all"}
LONG = os.environ.get("VESK_LONG_TESTS") == "1"
CHECKER = os.environ.get("VESK_CHECK", "")


def docs(start, count, words=20, seed=0):
    """`count` documents with ids "d<start>".. and bodies of random words
    (which compress badly, so that they fill a disk quickly)."""
    rng = random.Random(seed * 1_000_003 + start)
    out = []
    for i in range(start, start + count):
        body = " ".join("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(8))
                        for _ in range(words))
        out.append({"id": f"d{i}", "body": body})
    return out


def ids_of(documents):
    return {d["id"] for d in documents}


def count(client):
    return client.result("search.count", {"query": ALL})["count"]


def all_ids(client):
    """Every id the selected database's searcher sees."""
    total = count(client)
    result = client.result("search.query", {"query": ALL, "limit": max(total, 1)})
    return {hit["doc"]["id"] for hit in result["hits"]}


def reopen_writer(client, name):
    """Drops the database's handle (and its writer) and opens it anew: what a
    client does after a commit failed."""
    client.result("db.close", {"name": name})
    client.result("db.select", {"name": name})


def temp_files(directory):
    """Names of atomic-write temporary files left in `directory`."""
    return sorted(n for n in os.listdir(directory) if n.startswith(".tmp"))


def check_problems(index_dir):
    """None when the offline checker finds `index_dir` clean, else its report."""
    if not CHECKER:
        return None
    run = subprocess.run([CHECKER, index_dir], capture_output=True, text=True, timeout=120)
    if run.returncode == 0:
        return None
    return f"vesk-check exit {run.returncode}: {run.stdout[-3000:]}{run.stderr[-2000:]}"


def sanitizer_runtimes(program):
    """The shared sanitizer runtimes `program` links (a GCC sanitizer build
    links libasan dynamically), from ldd."""
    run = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=30)
    out = []
    for line in run.stdout.splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name.startswith(("libasan.", "libubsan.", "libtsan.")) and rest:
            out.append(rest.split(" (")[0])
    return out


def preload_wrapper(program, wrapper):
    """`wrapper` (a command that sets LD_PRELOAD and execs the program that
    follows, such as `fiu-run -x`) adjusted so that the sanitizer runtime of
    `program`, if any, comes first in LD_PRELOAD: it must initialise before a
    preloaded library calls into it, or the process crashes at start."""
    runtimes = sanitizer_runtimes(program)
    if not runtimes:
        return list(wrapper)
    first = " ".join(runtimes)
    return list(wrapper) + ["sh", "-c", f'LD_PRELOAD="{first} $LD_PRELOAD" exec "$0" "$@"']


def asan_options_for_preload():
    """ASAN_OPTIONS that let a sanitizer build run with a library preloaded
    ahead of the sanitizer runtime (fiu-run's)."""
    current = os.environ.get("ASAN_OPTIONS", "")
    extra = "verify_asan_link_order=0"
    return f"{current}:{extra}" if current else extra
