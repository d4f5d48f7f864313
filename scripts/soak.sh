#!/usr/bin/env bash
# Two long soaks, each ending with one line of counts.
#
# Fault soak (the default): whole installs through the built library against a package
# server that drops connections, stalls, answers error statuses, sends wrong bytes or
# ignores ranges.
#   soak: runs=.. faults=.. successes=.. clean_errors=.. other=..
#
#   scripts/soak.sh [runs] [seconds]      (default 300 runs or 600 s, whichever ends first)
#
# Kill soak: an installing process killed with SIGKILL at each journal point and at
# random instants; every kill must leave the old or the new bundle whole, and the rerun
# must leave nothing behind.
#   kill soak: kills=.. old_intact=.. new_complete=.. nothing_first_install=.. broken=..
#   leftovers_after_rerun=..
#
#   scripts/soak.sh kill [random kills]   (default 300)
#
# Environment: BUILD_DIR (default build-soak), FETCHKIT_SOAK_SEED (fault soak) or
# FETCHKIT_KILL_SOAK_SEED (kill soak) to repeat a run, FETCHKIT_SOAK_VERBOSE=1 to print
# every run, FETCHKIT_SANITIZE (e.g. "thread") for a sanitizer build.
set -euo pipefail
case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
esac
cd "$(dirname "$0")/.."

runs=${1:-300}
seconds=${2:-600}
if [ "$runs" != kill ] && ! [[ $runs =~ ^[0-9]+$ && $seconds =~ ^[0-9]+$ ]]; then
  echo "soak: runs and seconds are whole numbers (try --help)" >&2
  exit 2
fi
build_dir=${BUILD_DIR:-build-soak}

configure_args=(-G Ninja -DFETCHKIT_WERROR=ON -DFETCHKIT_BUILD_GUI=OFF)
if [ -n "${FETCHKIT_SANITIZE:-}" ]; then
  configure_args+=("-DFETCHKIT_SANITIZE=${FETCHKIT_SANITIZE}")
fi
cmake -S . -B "$build_dir" "${configure_args[@]}" >/dev/null

if [ "${1:-}" = kill ]; then
  cmake --build "$build_dir" --parallel 2 --target reliability_kill_tests >/dev/null
  output=$(mktemp)
  trap 'rm -f "$output"' EXIT
  status=0
  FETCHKIT_TOOLS_DIR="$PWD/$build_dir/tools" FETCHKIT_KILL_SOAK_RANDOM=${2:-300} \
    "$build_dir/bin/reliability_kill_tests" 2>&1 | tee "$output" || status=$?
  echo
  grep -E '^kill soak: (seed|kills)=' "$output" || echo "kill soak: no summary (the test program ended early)"
  exit "$status"
fi
cmake --build "$build_dir" --parallel 2 --target reliability_soak_tests >/dev/null

output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
FETCHKIT_TOOLS_DIR="$PWD/$build_dir/tools" \
FETCHKIT_SOAK_RUNS=$runs FETCHKIT_SOAK_SECONDS=$seconds \
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$build_dir/bin/reliability_soak_tests" 2>&1 | tee "$output" || status=$?
echo
grep -E '^soak: (seed|runs)=' "$output" || echo "soak: no summary (the test program ended early)"
exit "$status"
