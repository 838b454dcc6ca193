#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build/fuzz) and fuzzes
# each for a given time. Fails when any target crashes, reports a sanitizer
# error, runs out of memory or takes over 1 s on an input.
#
#   fuzz/run.sh [--if-long] [--merge] [--no-build] SECONDS [TARGET...]
#
# Every target runs on a scratch copy of its corpus (fuzz/corpus/<target>
# plus fuzz/crashes/<target>), so the committed corpus only grows when asked:
# --merge adds the new inputs that bring new coverage to fuzz/corpus/<target>.
# --if-long does nothing (exit 77, "skipped" for ctest) unless
# VESK_LONG_TESTS=1; `make stress` runs the long form this way. --no-build
# runs the targets as they are in build/fuzz.
# Crash inputs are left in build/fuzz/artifacts/<target>/; keep them in
# fuzz/crashes/<target>/ once fixed, where `make test` replays them.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FUZZ_DIR="$ROOT/build/fuzz"
ALL_TARGETS=(footer_composite store postings termdict sstable columnar alive_bitset
             schema_document query request_line)
JSON_TARGETS=" schema_document query request_line "

if_long=0
merge=0
build=1
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --if-long) if_long=1 ;;
    --merge) merge=1 ;;
    --no-build) build=0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [[ $# -lt 1 ]]; then
  echo "usage: $0 [--if-long] [--merge] [--no-build] SECONDS [TARGET...]" >&2
  exit 2
fi
if ((if_long)) && [[ "${VESK_LONG_TESTS:-}" != 1 ]]; then
  echo "long fuzzing runs only with VESK_LONG_TESTS=1"
  exit 77
fi
seconds=$1
shift
targets=("$@")
((${#targets[@]})) || targets=("${ALL_TARGETS[@]}")

if ((build)); then
  if [[ ! -f "$FUZZ_DIR/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
      -DCMAKE_CXX_COMPILER=clang++-14 -DVESK_FUZZ=ON -DVESK_BUILD_BENCH=OFF
  fi
  nice cmake --build "$FUZZ_DIR" -j "${JOBS:-2}" --target "${targets[@]/%/_fuzz}"
fi

failed=()
for target in "${targets[@]}"; do
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vesk-fuzz-$target-XXXXXX")
  cp "$ROOT/fuzz/corpus/$target/." "$scratch/" -r
  dict="$ROOT/fuzz/dict/$target.dict"
  [[ $JSON_TARGETS == *" $target "* ]] && dict="$ROOT/fuzz/dict/json.dict"
  dict_arg=()
  [[ -f $dict ]] && dict_arg=("-dict=$dict")
  crash_dirs=()
  [[ -d "$ROOT/fuzz/crashes/$target" ]] && crash_dirs=("$ROOT/fuzz/crashes/$target")
  artifacts="$FUZZ_DIR/artifacts/$target"
  mkdir -p "$artifacts" "$FUZZ_DIR/logs"
  log="$FUZZ_DIR/logs/$target.log"
  echo "== $target: ${seconds}s, log $log"
  status=0
  (cd "$scratch" && "$FUZZ_DIR/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=1 \
     -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict_arg[@]}" \
     "$scratch" "${crash_dirs[@]}") >"$log" 2>&1 || status=$?
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | awk '{print $2}' || true)
  echo "   $target: exit $status, ${execs:-?} executions, cov ${cov:-?}"
  if ((status != 0)); then
    failed+=("$target")
    grep -m1 -E 'ERROR: |fuzz invariant failed|Test unit written' "$log" || tail -n 20 "$log"
  elif ((merge)); then
    "$FUZZ_DIR/fuzz/${target}_fuzz" -merge=1 "$ROOT/fuzz/corpus/$target" "$scratch" >>"$log" 2>&1
  fi
  rm -rf "$scratch"
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]} (inputs in $FUZZ_DIR/artifacts/)" >&2
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
