#!/usr/bin/env bash
# Posts one million tiny tasks through one SequencedRunner and through an asio strand on the
# same number of threads, and prints one comparison line. $1 is the build folder.
set -euo pipefail
exec "$1/bin/runtime_post_bench"
