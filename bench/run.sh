#!/usr/bin/env bash
# Builds what the benchmarks need, then runs every one of them and prints one Markdown table
# (path, figure, limit, ratio, target, met) with the load average beside it.
#
#   bench/run.sh [--quick] [--only micro|bridge|window|event|payload|startup|update|size|release ...]
#
# BUILD_DIR (default: build) is configured first when it does not exist. The whole-program
# benchmarks run under Xvfb on a loopback network of their own (tests/e2e/isolated.sh), so they
# never collide with another run on the fixed loopback ports.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
for t in hyperfine minisign Xvfb unshare; do
  command -v "$t" >/dev/null || { echo "missing $t (scripts/setup.sh installs it)" >&2; exit 1; }
done
cmake --build "$build" --target \
  acl_bench log_bench bridge_dispatch_bench json_parse_bench event_bench url_bench assets_bench \
  update_check_bench bare_webkit bare_message update_package_tool halverd-release \
  halverd halverd-loopback halverd-e2e halverd-window-e2e
exec "$root/tests/e2e/isolated.sh" python3 "$root/bench/run.py" --build-dir "$build" "$@"
