#!/usr/bin/env bash
# Checks that every tracked C and C++ file is as clang-format-14 formats it with .clang-format,
# names each one that is not, and exits non-zero if there is any. Fix one with
# `clang-format-14 -i FILE`, only the lines a change touched with `git clang-format-14`.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format-14 >/dev/null; then
  echo "check-format: clang-format-14 is missing (scripts/setup.sh installs it)" >&2
  exit 2
fi
# One clang-format per file, in parallel; a file it fails on (different, or unreadable) is named.
differ=$(git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r -P "$(nproc)" -I{} sh -c \
    'clang-format-14 --dry-run --Werror "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' sh {} |
  sort)
if [[ -n "$differ" ]]; then
  printf '%s\n' "$differ"
  echo "check-format: $(wc -l <<<"$differ") file(s) differ from .clang-format (above)" >&2
  exit 1
fi
echo "check-format: every C and C++ file is formatted"
