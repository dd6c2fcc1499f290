#!/usr/bin/env bash
# Sets up the machine, builds everything into build/ and runs every test (unit and e2e).
#
#   scripts/test.sh [--sanitize] [ctest arguments...]
#
# --sanitize: then also builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs them there (scripts/sanitize.sh). The exit status is non-zero when
# either run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@" || status=$?
if [ -n "$sanitize" ]; then
  bash scripts/sanitize.sh || status=$?
fi
exit "$status"
