#!/usr/bin/env bash
# Sets up the machine, builds, and runs the program. Without a display (or with --demo) it runs
# the loopback build under Xvfb against a small demo dashboard served on loopback.
#
#   scripts/run.sh [--demo] [--seconds N]
#
# --seconds N ends the demo by itself N seconds after its screenshot (exit status 0 when the
# dashboard loaded and the program kept running); without it the demo runs for 30 seconds or
# until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=""
seconds=30
while (($#)); do
  case "$1" in
    --demo) demo=1 ;;
    --seconds)
      [[ $# -ge 2 && "$2" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "run.sh: --seconds needs a number" >&2; exit 2; }
      seconds="$2"
      shift
      ;;
    *) echo "run.sh: unknown argument $1 (use --demo, --seconds N)" >&2; exit 2 ;;
  esac
  shift
done
bash scripts/setup.sh
# Configured as scripts/test.sh configures it, so that running both builds every object once.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
cmake --build build --target halverd halverd-loopback halverd-client-js
if [[ -z "${DISPLAY:-}" || -n "$demo" ]]; then
  exec python3 tests/e2e/demo.py --build-dir build --seconds "$seconds"
fi
# The production program is named by the product file the build was configured with.
product=$(sed -n 's/^HALVERD_PRODUCT_FILE:FILEPATH=//p' build/CMakeCache.txt)
program=$(cmake -DPRODUCT_FILE="$product" -P cmake/check_product.cmake 2>&1 |
  sed -n 's/^EXECUTABLE_NAME=//p')
exec "build/${program:-halverd}"
