#!/usr/bin/env bash
# Sets up the machine, builds everything into build/ and runs every test (unit and e2e).
#
#   scripts/test.sh [--sanitize] [ctest arguments...]
#
# --sanitize (what CI runs): the unit tests are built with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and run there (scripts/sanitize.sh) instead of in
# build/; the product, the GTK backend's tests, the client library's tests and the e2e tests are
# built and run in build/ as always. Every test runs once, in the strictest build that can run
# it, which keeps a 2-core machine's whole run near the plain one's time. The exit status is
# non-zero when either run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi
bash scripts/setup.sh
unit=ON
[ -n "$sanitize" ] && unit=OFF
# A unity build (sixteen files per translation unit) parses the shared headers once per batch
# instead of once per file, which shortens a whole build; configure build/ without it for
# day-to-day work, where a change then recompiles one file instead of its batch.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVERD_BUILD_UNIT_TESTS=$unit \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
cmake --build build
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@" || status=$?
if [ -n "$sanitize" ]; then
  bash scripts/sanitize.sh "$@" || status=$?
fi
exit "$status"
