#!/usr/bin/env bash
# Sets up the machine, builds, and runs the program. Without a display (or with --demo) it runs
# the loopback build under Xvfb against a small demo dashboard served on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target halverd halverd-loopback halverd-client-js
if [[ -z "${DISPLAY:-}" || "${1:-}" == "--demo" ]]; then
  exec python3 tests/e2e/demo.py --build-dir build
fi
exec build/halverd
