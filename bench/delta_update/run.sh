#!/usr/bin/env bash
# A whole update of a 400 MB / 5,000-file bundle in which 3 % of the files changed (half
# edited in place, a quarter removed, as many added): through the delta (download on
# loopback, build from the installed bundle, swap) against through the full zip package
# (download, extract, swap); best of three alternating runs each. Prints one line with the
# delta's share of the package, the time ratio and the time the delta took to make.
#   bench/delta_update/run.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/loopback.sh"
build=${1:?usage: run.sh <build folder>}
bench="$build/bin/delta_update_bench"
tree="$build/bin/delta_bench"
server="$build/bin/bench_download_server"
for program in "$bench" "$tree" "$server"; do
  [ -x "$program" ] || { echo "delta_update: $program not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/delta-update-bench.XXXXXX")
cleanup() {
  loopback_stop
  rm -rf "$work"
}
trap cleanup EXIT

# The bundles of the delta benchmark: same generator, same changes.
"$tree" make-tree "$work/old/Bench.app" 5000 $((400 * 1000 * 1000)) 1
"$tree" next-version "$work/old/Bench.app" "$work/new/Bench.app" 30 2 >/dev/null
mkdir -p "$work/www"
(cd "$work/new" && zip -qry "$work/www/package.zip" Bench.app)
read -r delta_bytes create_seconds < <("$bench" make-delta "$work/old/Bench.app" \
  "$work/new/Bench.app" "$work/www/update.delta")
package_bytes=$(stat -c %s "$work/www/package.zip")

loopback_start "$work/port" "$server" "$work/www"
origin="http://127.0.0.1:$LOOPBACK_PORT"
export FETCHKIT_APPLICATIONS_DIR="$work/apps"

# Seconds one update of kind $1 takes over a fresh copy of the old version.
update_once() {
  rm -rf "$work/apps" "$work/cache"
  mkdir -p "$work/apps"
  cp -a "$work/old/Bench.app" "$work/apps/Bench.app"
  sync
  local start end file
  [ "$1" = zip ] && file=package.zip || file=update.delta
  start=$(date +%s.%N)
  "$bench" update "$1" "$origin/$file" "$work/cache" Bench.app
  end=$(date +%s.%N)
  diff -rq --no-dereference "$work/new/Bench.app" "$work/apps/Bench.app" >/dev/null ||
    { echo "delta_update: the $1 update installed something else" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

best_delta=""
best_full=""
for _ in 1 2 3; do
  best_delta=$(min "$best_delta" "$(update_once delta)")
  best_full=$(min "$best_full" "$(update_once zip)")
done
awk -v d="$best_delta" -v f="$best_full" -v db="$delta_bytes" -v pb="$package_bytes" \
  -v c="$create_seconds" 'BEGIN {
  printf "delta_update: delta %.1f MiB of a %.1f MiB package, ratio %.3f (target <= 0.05);", db / 1048576, pb / 1048576, db / pb
  printf " whole update through the delta %.3f s, through the package %.3f s, ratio %.2f (target <= 1.0);", d, f, d / f
  printf " delta made in %.1f s\n", c }'
