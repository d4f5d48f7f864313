#!/usr/bin/env bash
# The update engine beside command-line tools, on a 1 GiB package, best of three rounds each:
#   - its MD5 check (1024-byte steps on its sequence) beside md5sum of the same file;
#   - a whole check, download and verification from a loopback server beside
#     curl -o followed by md5sum of the same package.
# Prints one line per comparison.
#   bench/engine/run.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/loopback.sh"
BUILD=$1
BENCH="$BUILD/bin/engine_bench"
SERVER="$BUILD/bin/engine_bench_server"
ROUNDS=${ENGINE_BENCH_ROUNDS:-3}
SIZE=${ENGINE_BENCH_BYTES:-$((1024 * 1024 * 1024))}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fetchkit-bench-engine-XXXXXX")
cleanup() {
  loopback_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
better() { [[ -z $1 ]] || (($2 < $1)); }

mkdir "$WORK/www"
truncate -s "$SIZE" "$WORK/www/package.dmg"  # Sparse: quick to make, read like any file.
DIGEST=$(md5sum "$WORK/www/package.dmg" | cut -d' ' -f1)

best_engine=""
best_tool=""
for _ in $(seq "$ROUNDS"); do
  rm -rf "$WORK/verify"
  elapsed=$("$BENCH" verify "$WORK/verify" "$WORK/www/package.dmg" "$DIGEST")
  if better "$best_engine" "$elapsed"; then best_engine=$elapsed; fi

  start=$(now_ns)
  md5sum "$WORK/www/package.dmg" >/dev/null
  elapsed=$(($(now_ns) - start))
  if better "$best_tool" "$elapsed"; then best_tool=$elapsed; fi
done
rm -rf "$WORK/verify"
awk -v ours="$best_engine" -v theirs="$best_tool" 'BEGIN {
  printf "engine md5: AutoUpdater check %.2f s, md5sum %.2f s, ratio %.3f (target <= 1.5)\n",
         ours / 1e9, theirs / 1e9, ours / theirs
}'

loopback_start "$WORK/port" "$SERVER" "$WORK/www"
ORIGIN="http://127.0.0.1:$LOOPBACK_PORT"
# An origin with a query names the settings answer itself; the pairs follow it.
printf '{"data":{"settings":{"mac_update":{"enable":1,"version":"2.0.0","url":"%s","md5":"%s"}}}}' \
  "$ORIGIN/package.dmg" "$DIGEST" >"$WORK/www/settings.json"

best_engine=""
best_tool=""
for _ in $(seq "$ROUNDS"); do
  rm -rf "$WORK/fetch"
  elapsed=$("$BENCH" fetch "$WORK/fetch" "$ORIGIN/settings.json?")
  rm -rf "$WORK/fetch"
  if better "$best_engine" "$elapsed"; then best_engine=$elapsed; fi

  start=$(now_ns)
  curl -s -o "$WORK/settings.out" "$ORIGIN/settings.json"
  curl -s -o "$WORK/curl.bin" "$ORIGIN/package.dmg"
  sum=$(md5sum "$WORK/curl.bin" | cut -d' ' -f1)
  elapsed=$(($(now_ns) - start))
  rm -f "$WORK/curl.bin"
  if [[ $sum != "$DIGEST" ]]; then
    echo "engine: curl fetched a package with digest $sum, expected $DIGEST" >&2
    exit 1
  fi
  if better "$best_tool" "$elapsed"; then best_tool=$elapsed; fi
done
awk -v ours="$best_engine" -v theirs="$best_tool" 'BEGIN {
  printf "engine fetch: AutoUpdater check+download+verify %.2f s, curl -o + md5sum %.2f s, ratio %.3f (target <= 1.3)\n",
         ours / 1e9, theirs / 1e9, ours / theirs
}'
