#!/usr/bin/env bash
# Installs a 365 MiB bundle of 12,000 files over an older version the way the installer
# places it (copy under a hidden name, swap, removal of the old version, journalled)
# against `cp -a` of the same bundle into an empty folder, on the same file system; best
# of three alternating runs each; prints one line.
#   bench/install/run.sh <build folder>
set -euo pipefail
build=${1:?usage: run.sh <build folder>}
bench="$build/bin/install_bench"
[ -x "$bench" ] || { echo "install: $bench not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/install-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bench" make-tree "$work/volume/Bench.app" 12000 $((365 * 1024 * 1024)) 2
"$bench" make-tree "$work/old/Bench.app" 12000 $((360 * 1024 * 1024)) 1
mkdir -p "$work/journal"

# Seconds one run of "$@" takes, with no dirty pages pending from the preparation.
time_once() {
  local start end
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
  rm -rf "$work/apps" "$work/copy"
  mkdir -p "$work/apps" "$work/copy"
  cp -a "$work/old/Bench.app" "$work/apps/Bench.app"
  ours=$(min "$ours" "$(time_once "$bench" place "$work/volume/Bench.app" "$work/apps" "$work/journal")")
  theirs=$(min "$theirs" "$(time_once cp -a "$work/volume/Bench.app" "$work/copy/Bench.app")")
done
diff -rq "$work/volume/Bench.app" "$work/apps/Bench.app" >/dev/null ||
  { echo "install: the installed bundle differs from the source" >&2; exit 1; }
awk -v x="$ours" -v y="$theirs" 'BEGIN {
  printf "install: over the old version %.3f s, cp -a %.3f s, ratio %.2f (target <= 1.2)\n", x, y, x / y }'
