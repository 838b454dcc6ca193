"""Cuts an strace log of the server down to what the commit-order checker
reads about one index directory, for a small recorded fixture: the calls on
the directory, on its parent directory itself, the commit answers sent to
clients, and the resumptions of those calls; segment-file and .managed.json contents shortened (only the bytes of
"meta.json" are read); process ids renumbered from 100.

    python3 trim_trace.py TRACE INDEX_DIR > data/commit_trace.txt"""

import re
import sys


def trim(text, index_dir):
    parent = index_dir.rsplit("/", 1)[0]
    keep, open_calls = [], {}
    for line in text.splitlines():
        m = re.match(r"^(\d+)\s+(.*)$", line)
        if not m:
            continue
        pid, body = m.groups()
        resumed = re.match(r"^<\.\.\. (\w+) resumed>", body)
        if resumed:
            if open_calls.pop(pid, None) == resumed.group(1):
                keep.append(line)
            continue
        answer = "<socket:" in line and '\\"opstamp\\"' in line
        if index_dir not in line and f"<{parent}>" not in line and not answer:
            continue
        call = re.match(r"^(\w+)\(", body)
        if not call:
            continue
        if body.endswith("<unfinished ...>"):
            open_calls[pid] = call.group(1)
        if call.group(1) in ("write", "pwrite64") and not re.search(r'/\.tmp\w+>, "\{', line):
            line = re.sub(r'"((?:[^"\\]|\\.)*)"',
                          lambda s: '"' + s.group(1)[:16] + '"...' if len(s.group(1)) > 16 else s.group(0),
                          line, count=1)
        keep.append(line)
    pids = {}
    out = []
    for line in keep:
        pid, rest = line.split(None, 1)
        pids.setdefault(pid, str(100 + len(pids)))
        out.append(f"{pids[pid]} {rest}")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        sys.stdout.write(trim(f.read(), sys.argv[2]))
