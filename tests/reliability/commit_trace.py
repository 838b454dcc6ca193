"""Reads an strace log of the server (strace -f -y -s 65536 -e trace=openat,
write,pwrite64,fdatasync,fsync,rename,renameat,renameat2,mkdir,mkdirat,
rmdir,unlinkat,sendto,sendmsg) and checks the durability order of every replacement of
"meta.json" in one index directory:

1. the temporary file renamed over "meta.json" was data-synced after its
   last write and before the rename;
2. every segment file that the new "meta.json" names and that the trace saw
   created was data-synced after its last write and before the rename;
3. the directory was synced after the last of those files was created and
   before the rename (so that their entries are durable);
4. the directory was synced after the rename (so that the rename is), before
   the next replacement of "meta.json";
5. when the trace saw the index directory created, its parent was synced
   after that and before the first replacement of "meta.json" in it (so that
   the directory's own name is durable);
6. a commit answer sent to a client (a JSON-RPC result of exactly "opstamp"
   and "success") that
   matches the opstamp of a "meta.json" of this directory was sent after
   the directory sync that followed the rename (an acknowledged commit is
   durable). Answers matching no "meta.json" here belong to other indexes.

A call counts from the line where it starts to the line where it returns
(strace splits calls of concurrent threads into "<unfinished ...>" and
"<... resumed>" lines): a sync must return before the rename starts, and a
directory sync meant to follow an event must start after it returned.
check_commit_order is a pure function of the trace text. check_removal_synced
checks one more rule, for a deleted database: its parent directory is synced
after the index directory is removed and before the answer that reports the
deletion (else a power loss could bring the database back)."""

import json
import os
import re
from collections import namedtuple

Call = namedtuple("Call", "name args result start end")
Report = namedtuple("Report", "violations commits files acks")

_LINE = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(.*)$")
_CALL = re.compile(r"^([a-z0-9_]+)\((.*)$")
_RESUMED = re.compile(r"^<\.\.\. ([a-z0-9_]+) resumed>(.*)$")
_UNFINISHED = " <unfinished ...>"
_TRACED = {"openat", "write", "pwrite64", "fdatasync", "fsync", "rename", "renameat", "renameat2",
           "mkdir", "mkdirat", "rmdir", "unlinkat", "sendto", "sendmsg"}
_ESCAPES = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "a": 7, "b": 8, '"': 34, "\\": 92}


def _split_args(text):
    """The call's argument text and its result ("0", "= 5</path>", ...)
    from "args) = result"; quoted strings may hold ')' and '='."""
    depth, i, quoted = 0, 0, False
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                rest = text[i + 1:].strip()
                return text[:i], rest[1:].strip() if rest.startswith("=") else rest
            depth -= 1
        i += 1
    return text, ""


def decode_string(literal):
    """The bytes of a C-escaped strace string literal (without its quotes)."""
    out = bytearray()
    i = 0
    while i < len(literal):
        c = literal[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        nxt = literal[i + 1]
        if nxt in _ESCAPES:
            out.append(_ESCAPES[nxt])
            i += 2
        elif nxt == "x":
            out.append(int(literal[i + 2:i + 4], 16))
            i += 4
        else:
            digits = re.match(r"[0-7]{1,3}", literal[i + 1:]).group(0)
            out.append(int(digits, 8))
            i += 1 + len(digits)
    return bytes(out)


def _strings(args):
    return [decode_string(m) for m in re.findall(r'"((?:[^"\\]|\\.)*)"', args)]


def _fd_paths(text):
    """The paths strace -y prints after descriptors: 5</a/b> -> "/a/b"."""
    return re.findall(r"\d+<([^>]*)>", text)


def parse_trace(text):
    """The successful calls of the trace, in the order they started."""
    calls = []
    open_calls = {}  # pid -> (name, partial text, start line)
    for index, raw in enumerate(text.splitlines()):
        m = _LINE.match(raw.strip())
        if not m:
            continue
        pid, body = m.groups()
        resumed = _RESUMED.match(body)
        if resumed:
            if pid not in open_calls:
                continue
            name, partial, start = open_calls.pop(pid)
            body = partial + resumed.group(2)
        else:
            call = _CALL.match(body)
            if not call:
                continue
            name, start = call.group(1), index
            if body.endswith(_UNFINISHED):
                open_calls[pid] = (name, body[:-len(_UNFINISHED)], index)
                continue
        if name not in _TRACED:
            continue
        args, result = _split_args(body[len(name) + 1:])
        if result.startswith("-1") or result.startswith("?"):
            continue
        calls.append(Call(name, args, result, start, index))
    calls.sort(key=lambda c: c.start)
    return calls


def _abs(path, cwd):
    return os.path.normpath(path if os.path.isabs(path) else os.path.join(cwd, path))


def _rename_paths(call):
    """(from, to) of rename, renameat or renameat2, made absolute."""
    names = [s.decode("utf-8", "replace") for s in _strings(call.args)]
    if call.name == "rename":
        return _abs(names[0], "/"), _abs(names[1], "/")
    dirs = re.findall(r"(?:\d+|AT_FDCWD)<([^>]*)>", call.args)
    return _abs(names[0], dirs[0] if dirs else "/"), _abs(names[1], dirs[-1] if dirs else "/")


def files_named_by_meta(meta, paths):
    """The entries of `paths` (names or paths) that the parsed "meta.json"
    `meta` names: every file of its segments, delete files only of the
    recorded delete opstamp."""
    named = []
    for segment in meta.get("segments", []):
        sid = segment["segment_id"].replace("-", "")
        deletes = segment.get("deletes")
        for path in paths:
            base = os.path.basename(path)
            if not base.startswith(sid + "."):
                continue
            if base.endswith(".del") and (deletes is None or base != f"{sid}.{deletes['opstamp']}.del"):
                continue
            named.append(path)
    return named


def _named_files(meta_bytes, created):
    """The created paths that a "meta.json" text names; None when it is no
    readable JSON."""
    try:
        meta = json.loads(meta_bytes.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return files_named_by_meta(meta, created)


def _acknowledged_opstamps(payload):
    """The opstamps of the commit answers in a socket payload (JSON lines)."""
    out = []
    for line in payload.split(b"\n"):
        try:
            message = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            continue
        result = message.get("result") if isinstance(message, dict) else None
        # doc.add answers carry an opstamp too, next to a count.
        if isinstance(result, dict) and set(result) == {"opstamp", "success"} and result["success"] is True:
            out.append(result["opstamp"])
    return out


def _meta_opstamp(meta_bytes):
    try:
        return json.loads(meta_bytes.decode("utf-8")).get("opstamp")
    except (UnicodeDecodeError, ValueError, AttributeError):
        return None


def check_commit_order(text, index_dir):
    """The violations of the four rules in the trace `text` for the index
    directory `index_dir` (absolute), the number of "meta.json" replacements
    checked, the number of segment files checked and the number of commit
    answers checked."""
    index_dir = os.path.normpath(index_dir)
    meta_path = os.path.join(index_dir, "meta.json")
    calls = parse_trace(text)
    created = {}      # path -> end line of its last creation
    writes = {}       # path -> [(end line, bytes)] since its last creation
    syncs = {}        # path -> [Call] of fdatasync and fsync
    renames = []
    made = None       # the mkdir of index_dir
    acks = []         # (Call, opstamp) of commit answers
    for call in calls:
        fds = _fd_paths(call.args)
        if call.name in ("write", "sendto", "sendmsg") and fds and fds[0].startswith("socket:"):
            acks.extend((call, o) for o in _acknowledged_opstamps(b"".join(_strings(call.args))))
            continue
        if call.name == "openat" and "O_CREAT" in call.args:
            paths = _fd_paths(call.result)
            if paths:
                path = os.path.normpath(paths[0])
                created[path] = call.end
                writes[path] = []
        elif call.name in ("write", "pwrite64"):
            paths = _fd_paths(call.args)
            if paths:
                data = _strings(call.args)
                writes.setdefault(os.path.normpath(paths[0]), []).append((call.end, data[0] if data else b""))
        elif call.name in ("fdatasync", "fsync"):
            paths = _fd_paths(call.args)
            if paths:
                syncs.setdefault(os.path.normpath(paths[0]), []).append(call)
        elif call.name in ("mkdir", "mkdirat"):
            names = [n.decode("utf-8", "replace") for n in _strings(call.args)]
            dirs = re.findall(r"(?:\d+|AT_FDCWD)<([^>]*)>", call.args)
            if names and _abs(names[0], dirs[0] if dirs else "/") == index_dir:
                made = call
        elif call.name.startswith("rename"):
            source, target = _rename_paths(call)
            if target == meta_path:
                renames.append((call, source, {p: list(w) for p, w in writes.items()}, dict(created)))

    def synced_between(path, after, before):
        return any(s.start > after and s.end < before for s in syncs.get(path, []))

    violations = []
    files_checked = 0
    for number, (rename, source, writes_then, created_then) in enumerate(renames):
        label = f"meta.json replacement {number + 1} (line {rename.start + 1})"
        source_writes = writes_then.get(source, [])
        last_write = max((end for end, _ in source_writes), default=created_then.get(source, -1))
        if not synced_between(source, last_write, rename.start):
            violations.append(f"{label}: {os.path.basename(source)} not data-synced before the rename")
        named = _named_files(b"".join(data for _, data in source_writes),
                             [p for p in created_then if os.path.dirname(p) == index_dir])
        if named is None:
            violations.append(f"{label}: the new meta.json is not readable JSON in the trace")
            named = []
        for path in named:
            files_checked += 1
            written = max((end for end, _ in writes_then.get(path, [])), default=created_then[path])
            if not synced_between(path, written, rename.start):
                violations.append(f"{label}: {os.path.basename(path)} not data-synced before the rename")
        last_created = max((created_then[p] for p in named), default=-1)
        if named and not synced_between(index_dir, last_created, rename.start):
            violations.append(f"{label}: directory not synced between its last new file and the rename")
        next_start = renames[number + 1][0].start if number + 1 < len(renames) else len(text.splitlines())
        if not synced_between(index_dir, rename.end, next_start):
            violations.append(f"{label}: directory not synced after the rename")
    meta_opstamps = [_meta_opstamp(b"".join(d for _, d in w.get(src, []))) for _, src, w, _ in renames]
    acks_checked = 0
    for ack, opstamp in acks:
        matching = [i for i, o in enumerate(meta_opstamps) if o == opstamp]
        if not matching:
            continue
        acks_checked += 1
        before = [i for i in matching if renames[i][0].start < ack.start]
        label = f"answer of the commit with opstamp {opstamp} (line {ack.start + 1})"
        if not before:
            violations.append(f"{label}: sent before its meta.json was renamed")
        elif not synced_between(index_dir, renames[before[-1]][0].end, ack.start):
            violations.append(f"{label}: sent before the directory sync after the rename")
    if made is not None and renames and not synced_between(os.path.dirname(index_dir), made.end,
                                                           renames[0][0].start):
        violations.append("parent directory not synced between creating the index directory and "
                          "its first meta.json")
    return Report(violations, len(renames), files_checked, acks_checked)


def check_removal_synced(text, index_dir, answer_marker):
    """The violations of the removal rule: the last removal of the directory
    `index_dir` (absolute) must be followed by a sync of its parent that ends
    before the client answer containing `answer_marker` (bytes) starts."""
    index_dir = os.path.normpath(index_dir)
    parent = os.path.dirname(index_dir)
    removal = answer = None
    parent_syncs = []
    for call in parse_trace(text):
        fds = _fd_paths(call.args)
        if call.name in ("write", "sendto", "sendmsg") and fds and fds[0].startswith("socket:"):
            if answer_marker in b"".join(_strings(call.args)):
                answer = call
        elif call.name in ("rmdir", "unlinkat"):
            names = [n.decode("utf-8", "replace") for n in _strings(call.args)]
            dirs = re.findall(r"(?:\d+|AT_FDCWD)<([^>]*)>", call.args)
            removes_dir = call.name == "rmdir" or "AT_REMOVEDIR" in call.args
            if names and removes_dir and _abs(names[0], dirs[0] if dirs else "/") == index_dir:
                removal = call
        elif call.name in ("fdatasync", "fsync") and [os.path.normpath(p) for p in fds] == [parent]:
            parent_syncs.append(call)
    if removal is None:
        return [f"no removal of {index_dir} in the trace"]
    if answer is None or answer.start < removal.end:
        return ["no answer of the deletion after the directory was removed"]
    if not any(s.start > removal.end and s.end < answer.start for s in parent_syncs):
        return ["parent directory not synced between removing the index directory and the answer"]
    return []
