#!/usr/bin/env bash
# `halverd-release package` + `halverd-release sign` of a 100 MiB bundle, against `tar czf` +
# `minisign -S` of the same folder in the same run (hyperfine, process start included on both
# sides, both signing prehashed with an unencrypted key). Target: at most 1.1x their time.
#
#   bench/release_package.sh [BUILD_DIR]      (default: build; needs the halverd-release target)
#
# The bundle is made at run time in a temporary directory: incompressible program-like files,
# compressible text and a few thousand small files, with the bundle marker.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
tool="$build/halverd-release"
[ -x "$tool" ] || { echo "build the halverd-release target first" >&2; exit 1; }
for t in hyperfine minisign tar gzip; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making a 100 MiB bundle in $work"
b=halverd
mkdir -p "$b/resources/small" "$b/webextensions"
printf 'Halverd bundle\nprogram: halverd\n' > "$b/HALVERD-BUNDLE"
head -c $((40 << 20)) /dev/urandom > "$b/halverd"
head -c $((10 << 20)) /dev/urandom > "$b/webextensions/libhalverd-webext.so"
head -c $((36 << 20)) /dev/urandom | base64 > "$b/resources/strings.txt"
for i in $(seq 1 3000); do head -c 4096 /dev/urandom > "$b/resources/small/$i.bin"; done
du -sh "$b"
"$tool" keygen --secret-key tool.key --public-key tool.pub --unencrypted

hyperfine --warmup 1 --runs "${BENCH_RUNS:-5}" --export-markdown results.md --export-json results.json \
  -n "halverd-release package + sign" \
  "'$tool' package $b ours.tar.gz && '$tool' sign --secret-key tool.key ours.tar.gz > /dev/null" \
  -n "tar czf + minisign -S" \
  "tar czf theirs.tar.gz $b && minisign -S -s tool.key -m theirs.tar.gz -x theirs.minisig < /dev/null > /dev/null"
cat results.md
# Mean wall time and mean CPU time (user + system), ours over theirs.
python3 - results.json <<'PY'
import json, sys
a, b = json.load(open(sys.argv[1]))["results"]
print("package: ours / reference = wall %.3f, cpu %.3f" % (
    a["mean"] / b["mean"], (a["user"] + a["system"]) / (b["user"] + b["system"])))
PY
ls -l ours.tar.gz theirs.tar.gz
