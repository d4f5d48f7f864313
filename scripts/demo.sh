#!/usr/bin/env bash
# Shows the download client at work: builds the demo programs, serves a freshly
# generated 64 MiB file from a server on 127.0.0.1, downloads it with HttpDownLoader
# (progress bar on the terminal), checks that the MD5 digests match and stops the server.
#   scripts/demo.sh            build folder: build-demo
#   DEMO_BUILD_DIR=dir scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

BUILD=${DEMO_BUILD_DIR:-build-demo}
cmake -S . -B "$BUILD" -G Ninja -DFETCHKIT_BUILD_GUI=OFF -DFETCHKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)" --target demo_server demo_fetch

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fetchkit-demo-XXXXXX")
SERVER_PID=""
cleanup() {
  if [[ -n $SERVER_PID ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir "$WORK/www"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$WORK/www/package.zip"

"$BUILD/bin/demo_server" "$WORK/www" >"$WORK/port" &
SERVER_PID=$!
for _ in $(seq 100); do
  [[ -s $WORK/port ]] && break
  sleep 0.1
done
PORT=$(head -n1 "$WORK/port")
[[ -n $PORT ]] || { echo "the demo server did not start" >&2; exit 1; }
URL="http://127.0.0.1:$PORT/package.zip"
echo "serving $URL"

"$BUILD/bin/demo_fetch" "$URL" "$WORK/download/package.zip"

expected=$(md5sum <"$WORK/www/package.zip" | cut -d' ' -f1)
actual=$(md5sum <"$WORK/download/package.zip" | cut -d' ' -f1)
echo "md5 served     $expected"
echo "md5 downloaded $actual"
if [[ $expected != "$actual" ]]; then
  echo "demo FAILED: the digests differ" >&2
  exit 1
fi
echo "demo OK"
