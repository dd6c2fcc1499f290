#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over every source file of src/ and fails on any
# finding, so that it stays quiet. It reads the compile commands of a build of its own, build-tidy/:
# configured for clang (it cannot read GCC's precompiled headers, and a unit that leans on them
# for an include it lacks should fail here) and never built, since src/ includes no generated
# header.
#
#   scripts/check-tidy.sh [regex of files under src/...]      (default: all of src/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build-tidy
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DHALVERD_PCH=OFF -DCMAKE_UNITY_BUILD=OFF \
  -DHALVERD_BUILD_TESTS=OFF -DHALVERD_BUILD_BENCH=OFF >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy-14 -p "$build" -j "$(nproc)" -quiet -header-filter="^$root/(src|$build/layers)/" \
  "^$root/src/${1:-}" >"$log" 2>&1 || status=$?
# The findings, without the colours run-clang-tidy asks for, the command line it prints before
# each file's output and clang's count of the warnings it hid.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" |
  grep -vE '^(clang-tidy-14 |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$)' || true)
if [[ -n "$findings" ]]; then
  printf '%s\n' "$findings"
  echo "check-tidy: clang-tidy has findings in src/ (above)" >&2
  exit 1
fi
if ((status)); then
  cat "$log"
  echo "check-tidy: run-clang-tidy failed" >&2
  exit "$status"
fi
echo "check-tidy: no findings"
