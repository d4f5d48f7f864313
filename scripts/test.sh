#!/usr/bin/env bash
# Builds everything and runs every test, three times over:
#   build/       the normal build (warnings are errors)
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan/  ThreadSanitizer
# The sanitizer builds leave out the Qt window; its tests run in the normal build.
# Last, a short run of every fuzz target (build-fuzz/, clang).
set -euo pipefail
case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
esac
cd "$(dirname "$0")/.."

scripts/install-deps.sh

JOBS=$(nproc)
# Most tests wait on loopback sockets and timers rather than the CPU.
TEST_JOBS=$((JOBS * 2))

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DFETCHKIT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" --parallel "$JOBS"
}

run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --parallel "$TEST_JOBS" "$@"
}

echo "=== normal build ==="
configure_and_build build
run_tests build

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer ==="
configure_and_build build-asan -DFETCHKIT_SANITIZE=address,undefined -DFETCHKIT_BUILD_GUI=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan

echo "=== ThreadSanitizer ==="
configure_and_build build-tsan -DFETCHKIT_SANITIZE=thread -DFETCHKIT_BUILD_GUI=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_tests build-tsan

echo "=== fuzz smoke ==="
# A few seconds per fuzz target: enough to catch a parser that crashes on its own seeds or
# on the first mutations. scripts/fuzz.sh without --smoke runs the real campaign.
BUILD_DIR=build-fuzz scripts/fuzz.sh --smoke
