#!/usr/bin/env bash
# Extracts a 300 MiB archive of ~5,000 files with runtime::Unzip and with Info-ZIP's
# `unzip -q` into the same file system, best of three alternating runs each, and prints
# one line.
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

# Seconds one run of "$@" takes, into a fresh folder with no dirty pages pending.
time_once() {
  local start end
  rm -rf "$work/out"
  sync
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# Alternating rounds, so both see the same state of the machine; best of three each.
ours="" theirs=""
for _ in 1 2 3; do
  ours=$(min "$ours" "$(time_once "$bench" extract "$work/bench.zip" "$work/out")")
  theirs=$(min "$theirs" "$(time_once unzip -q "$work/bench.zip" -d "$work/out")")
done
awk -v x="$ours" -v y="$theirs" 'BEGIN {
  printf "unzip: Unzip %.3f s, unzip -q %.3f s, ratio %.2f (target <= 1.2)\n", x, y, x / y }'
