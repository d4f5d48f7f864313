#!/usr/bin/env bash
# Prints the analytics envelope cost and the memory held while events queue behind a
# collection server that never answers. $1: the build folder.
set -euo pipefail
BUILD=${1:?usage: run.sh BUILD_DIR}
BIN="$BUILD/bin/analytics_bench"
per_envelope=$("$BIN" build)
peak_rss=$("$BIN" queue)
echo "analytics: ${per_envelope} us per envelope (100k), peak RSS with 10k queued behind a down" \
  "sink ${peak_rss} MiB (bound: 256 waiting requests per reporter, newer events dropped with" \
  "one WARNING per run of drops)"
