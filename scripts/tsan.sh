#!/usr/bin/env bash
# Builds the unit tests that run work on several threads (channels and the event bus in
# unit_bridge, the log in unit_log, the runtime and the main-thread runner in unit_shell, the
# update routine in unit_lib, the update commands and installation in unit_update) with
# ThreadSanitizer into build-tsan/ and runs them; any report fails its test.
#
#   scripts/tsan.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1" -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" \
  -DHALVERD_SANITIZE=thread -DHALVERD_BUILD_BENCH=OFF >/dev/null
targets=(unit_bridge unit_log unit_shell unit_lib unit_update)
cmake --build build-tsan --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir build-tsan -L unit -E '^client\.' --output-on-failure -j "$(nproc)" "$@"
