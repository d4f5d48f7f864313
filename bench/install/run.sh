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

# Alternating rounds, so all see the same state of the machine; best of three each.
#   ours:        the installer's placement over the old version
#   plain:       cp -a into an empty folder
#   unsafe:      rm -rf of the old version, then cp -a (the old way, without the safety)
#   over:        cp -a over the old version in place (each file rewritten where it is)
# and the same three with the data on the disk at the end (a sync inside the timing).
declare -A best
round() {
  local name=$1 synced=$2
  shift 2
  rm -rf "$work/apps" "$work/copy"
  mkdir -p "$work/apps" "$work/copy"
  cp -a "$work/old/Bench.app" "$work/apps/Bench.app"
  local t
  if [ "$synced" = 1 ]; then
    t=$(time_once sh -c '"$@" && sync' sh "$@")
  else
    t=$(time_once "$@")
  fi
  best[$name$synced]=$(min "${best[$name$synced]:-}" "$t")
}
for _ in 1 2 3; do
  for synced in 0 1; do
    round ours "$synced" "$bench" place "$work/volume/Bench.app" "$work/apps" "$work/journal"
    diff -rq "$work/volume/Bench.app" "$work/apps/Bench.app" >/dev/null ||
      { echo "install: the installed bundle differs from the source" >&2; exit 1; }
    round plain "$synced" cp -a "$work/volume/Bench.app" "$work/copy/Bench.app"
    round unsafe "$synced" sh -c 'rm -rf "$1" && cp -a "$2" "$1"' sh \
      "$work/apps/Bench.app" "$work/volume/Bench.app"
    round over "$synced" cp -a "$work/volume/Bench.app/." "$work/apps/Bench.app/"
  done
done
awk -v o="${best[ours0]}" -v p="${best[plain0]}" -v u="${best[unsafe0]}" \
  -v os="${best[ours1]}" -v ps="${best[plain1]}" -v us="${best[unsafe1]}" \
  -v v="${best[over0]}" -v vs="${best[over1]}" 'BEGIN {
  printf "install: over the old version %.3f s; cp -a over the old version in place %.3f s, ratio %.2f (target <= 1.2);", o, v, o / v
  printf " cp -a into an empty folder %.3f s, ratio %.2f; rm -rf old + cp -a %.3f s, ratio %.2f;", p, o / p, u, o / u
  printf " with sync: %.3f s / %.3f s / %.3f s / %.3f s, ratios %.2f, %.2f and %.2f\n", os, vs, ps, us, os / vs, os / ps, os / us }'
