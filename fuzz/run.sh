#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for N seconds each and prints one line per target:
# executions, coverage, corpus growth, and whether it crashed. Exits non-zero when any did.
#
#   fuzz/run.sh [SECONDS] [TARGET...]        (default 60 seconds; targets without "_fuzz")
#
# Environment: HALVERD_FUZZ_BUILD (default build-fuzz, configured as the README shows),
# HALVERD_FUZZ_JOBS (targets run at the same time, default 1). Each target grows its working
# corpus in $HALVERD_FUZZ_BUILD/corpus/<target>, seeded by fuzz/make_corpus.py and from the
# committed fuzz/corpus/<target>; a crash leaves its input in $HALVERD_FUZZ_BUILD/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${HALVERD_FUZZ_BUILD:-build-fuzz}
jobs=${HALVERD_FUZZ_JOBS:-1}

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

cmake --build "$build" --target "${targets[@]/%/_fuzz}" >/dev/null
[ -d "$build/corpus" ] || python3 fuzz/make_corpus.py . "$build/corpus" >/dev/null
mkdir -p "$build/artifacts" "$build/logs"

run_one() {
  local target=$1 log="$build/logs/$1.log" status=0
  local corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$corpus" "${seeds[@]}" >"$log" 2>&1 ||
    status=$?
  local execs cov units
  # A run that died early lacks some of these; the line says "?" for them.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1) || true
  units=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1) || true
  cov=$({ grep -o 'cov: [0-9]*' "$log" || true; } | tail -1 | cut -d' ' -f2)
  local verdict="ok"
  if ((status != 0)); then
    verdict="CRASH (exit $status): $({ grep -o 'Test unit written to .*' "$log" || echo "see $log"; } |
      tail -1 | sed 's/Test unit written to //')"
  fi
  printf '%-18s %5ss  executions %-10s coverage %-6s new inputs %-6s %s\n' "$target" \
    "$seconds" "${execs:-?}" "${cov:-?}" "${units:-?}" "$verdict"
  return "$status"
}

failed=0
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
