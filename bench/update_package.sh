#!/usr/bin/env bash
# Verification and extraction of a 100 MiB release archive by the updater, against
# `minisign -V` and `tar xzf` on the same file in the same run (hyperfine, process start
# included on both sides).
#
#   bench/update_package.sh [BUILD_DIR]      (default: build; needs the update_package_tool target)
#
# The archive is made at run time in a temporary directory: a bundle of incompressible program-
# like files, compressible text and a few thousand small files, packed with GNU tar and signed
# with the test key in both minisign forms. Targets: verification at most 1.05x minisign,
# extraction at most 1.0x tar.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
tool="$build/bench/update_package_tool"
[ -x "$tool" ] || { echo "build the update_package_tool target first" >&2; exit 1; }
for t in hyperfine minisign tar; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

echo "making the bundle and the archive in $work"
b=Halverd.app/Contents
mkdir -p "$b/MacOS" "$b/Frameworks" "$b/Resources/small"
head -c $((30 << 20)) /dev/urandom > "$b/MacOS/halverd"
for i in 1 2 3 4; do head -c $((5 << 20)) /dev/urandom > "$b/Frameworks/lib$i.dylib"; done
head -c $((38 << 20)) /dev/urandom | base64 > "$b/Resources/strings.txt"
for i in $(seq 1 3000); do head -c 4096 /dev/urandom > "$b/Resources/small/$i.bin"; done
tar -czf app.tar.gz Halverd.app
rm -rf Halverd.app
size=$(stat -c %s app.tar.gz)
echo "archive: $size bytes ($((size >> 20)) MiB)"

cp "$root/tests/fixtures/minisign/test.pub" test.pub
minisign -S -s "$root/tests/fixtures/minisign/test.key" -m app.tar.gz -x hashed.minisig >/dev/null
minisign -S -l -s "$root/tests/fixtures/minisign/test.key" -m app.tar.gz -x legacy.minisig >/dev/null
"$tool" verify app.tar.gz hashed.minisig test.pub
"$tool" verify app.tar.gz legacy.minisig test.pub

# Mean wall time and mean CPU time (user + system) of the first command over the second, from
# hyperfine's JSON. CPU time is the steadier figure on a busy machine.
ratio() {
  python3 - "$1" <<'PY'
import json, sys
a, b = json.load(open(sys.argv[1]))["results"]
print("wall %.3f, cpu %.3f" % (a["mean"] / b["mean"],
                              (a["user"] + a["system"]) / (b["user"] + b["system"])))
PY
}

run() {  # name, then hyperfine arguments
  local name=$1
  shift
  hyperfine --style basic --export-json "$name.json" "$@"
  echo "$name: updater / reference = $(ratio "$name.json")"
}

# A verification takes under a second, so those rows can afford more runs (VERIFY_RUNS).
run verify-hashed --warmup 2 --runs "${VERIFY_RUNS:-${BENCH_RUNS:-15}}" \
  -n updater "$tool verify app.tar.gz hashed.minisig test.pub" \
  -n minisign "minisign -V -q -p test.pub -m app.tar.gz -x hashed.minisig"
run verify-legacy --warmup 2 --runs "${VERIFY_RUNS:-${BENCH_RUNS:-15}}" \
  -n updater "$tool verify app.tar.gz legacy.minisig test.pub" \
  -n minisign "minisign -V -q -p test.pub -m app.tar.gz -x legacy.minisig"
run extract --warmup 2 --runs "${BENCH_RUNS:-15}" --prepare 'chmod -R u+rwx out 2>/dev/null; rm -rf out; mkdir out' \
  -n updater "$tool extract app.tar.gz out" \
  -n tar "tar -xzf app.tar.gz -C out"

echo
echo "summary (mean time ratio, updater / reference):"
for name in verify-hashed verify-legacy extract; do echo "  $name: $(ratio "$name.json")"; done
