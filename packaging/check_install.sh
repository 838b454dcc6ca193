#!/usr/bin/env bash
# Installs the build in $1 into a scratch prefix and checks that every file
# `make install` promises is there, with the unit pointing at the installed
# server.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/vesk_indexer_openrpc bin/vesk bin/vesk-check lib/systemd/user/vesk.service \
         share/bash-completion/completions/vesk; do
  [[ -e $prefix/$f ]] || { echo "missing after install: $f"; exit 1; }
done
if command -v help2man >/dev/null; then
  for page in vesk vesk_indexer_openrpc vesk-check; do
    [[ -e $prefix/share/man/man1/$page.1 ]] || { echo "missing manual page: $page.1"; exit 1; }
  done
fi
grep -q "^ExecStart=$prefix/bin/vesk_indexer_openrpc " "$prefix/lib/systemd/user/vesk.service" || {
  echo "the unit does not start the installed server:"; grep ExecStart "$prefix/lib/systemd/user/vesk.service"
  exit 1
}
