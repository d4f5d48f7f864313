#!/usr/bin/env bash
# Downloads a 1 GiB file from a loopback server that streams it from disk, with
# HttpDownLoader and with `curl -s -o`, alternating over three rounds; the best
# time of each counts. Prints one line.
#   bench/download/run.sh <build folder>
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/loopback.sh"
BUILD=$1
SERVER="$BUILD/bin/bench_download_server"
CLIENT="$BUILD/bin/bench_download_client"
ROUNDS=${DOWNLOAD_BENCH_ROUNDS:-3}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fetchkit-bench-download-XXXXXX")
cleanup() {
  loopback_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

SIZE=$((1024 * 1024 * 1024))
mkdir "$WORK/www"
truncate -s "$SIZE" "$WORK/www/payload.bin"  # Sparse: quick to make, read like any file.

loopback_start "$WORK/port" "$SERVER" "$WORK/www"
URL="http://127.0.0.1:$LOOPBACK_PORT/payload.bin"

now_ns() { date +%s%N; }
check_size() {
  local size
  size=$(stat -c %s "$1")
  if ((size != SIZE)); then
    echo "download: $1 has $size bytes, expected $SIZE" >&2
    exit 1
  fi
}

best_ours=""
best_curl=""
peak_kib=0
for _ in $(seq "$ROUNDS"); do
  rm -f "$WORK/ours.bin" "$WORK/curl.bin"
  start=$(now_ns)
  kib=$("$CLIENT" "$URL" "$WORK/ours.bin")
  elapsed=$(($(now_ns) - start))
  check_size "$WORK/ours.bin"
  rm -f "$WORK/ours.bin"
  ((kib > peak_kib)) && peak_kib=$kib
  if [[ -z $best_ours ]] || ((elapsed < best_ours)); then best_ours=$elapsed; fi

  start=$(now_ns)
  curl -s -o "$WORK/curl.bin" "$URL"
  elapsed=$(($(now_ns) - start))
  check_size "$WORK/curl.bin"
  rm -f "$WORK/curl.bin"
  if [[ -z $best_curl ]] || ((elapsed < best_curl)); then best_curl=$elapsed; fi
done

awk -v ours="$best_ours" -v theirs="$best_curl" -v kib="$peak_kib" 'BEGIN {
  printf "download: HttpDownLoader %.2f s, curl %.2f s, ratio %.3f (target <= 1.05), peak RSS %.1f MiB (target < 64)\n",
         ours / 1e9, theirs / 1e9, ours / theirs, kib / 1024
}'
