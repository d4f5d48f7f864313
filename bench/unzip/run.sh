#!/usr/bin/env bash
# Extracts a 300 MiB archive of ~5,000 files with runtime::Unzip and with Info-ZIP's
# `unzip -q` into the same file system, best of three runs each, and prints one line.
#   bench/unzip/run.sh <build folder>
set -euo pipefail
build=${1:?usage: run.sh <build folder>}
bench="$build/bin/unzip_bench"
[ -x "$bench" ] || { echo "unzip: $bench not built" >&2; exit 1; }
command -v zip >/dev/null && command -v unzip >/dev/null ||
  { echo "unzip: needs zip and unzip" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/unzip-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bench" make-tree "$work/tree/Bench.app" 5000 $((300 * 1024 * 1024))
(cd "$work/tree" && zip -qry "$work/bench.zip" Bench.app)
rm -rf "$work/tree"

# Seconds of the best of three runs of "$@" (each into a fresh folder).
best_of_three() {
  local best="" start end elapsed
  for _ in 1 2 3; do
    rm -rf "$work/out"
    sync
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v e="$elapsed" -v b="$best" 'BEGIN { exit !(e < b) }'; then
      best=$elapsed
    fi
  done
  printf '%.3f' "$best"
}

ours=$(best_of_three "$bench" extract "$work/bench.zip" "$work/out")
theirs=$(best_of_three unzip -q "$work/bench.zip" -d "$work/out")
awk -v x="$ours" -v y="$theirs" \
  'BEGIN { printf "unzip: Unzip %s s, unzip -q %s s, ratio %.2f (target <= 1.2)\n", x, y, x / y }'
