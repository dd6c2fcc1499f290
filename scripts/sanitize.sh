#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs them; any report fails its test. Only the unit-test executables and what they link are
# built, optimised lightly and without debug information (the reports still name functions and
# files); the GTK backend's tests and the e2e tests stay with the normal build. A unity build
# (sixteen files per translation unit) parses the shared headers once per batch instead of once
# per file, which matters most here: instrumented compiles are slow.
#
#   BUILD_DIR=... scripts/sanitize.sh [ctest arguments...]      (default: build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_C_FLAGS_SANITIZE="-O1 -g0" -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g0" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
  -DHALVERD_SANITIZE=address,undefined -DHALVERD_BUILD_BENCH=OFF -DHALVERD_BUILD_UNIT_TESTS=ON >/dev/null
targets=()
for dir in tests/unit/*/; do
  targets+=("unit_$(basename "$dir")")
done
cmake --build "$build" --target "${targets[@]}"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The page client library's tests (client.*) are JavaScript: they run in the normal build.
ctest --test-dir "$build" -L unit -E '^client\.' --output-on-failure -j "$(nproc)" "$@"
