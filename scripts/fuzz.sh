#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each one, one after another, on a scratch copy of its seed corpus in fuzz/corpus.
#
#   scripts/fuzz.sh                 every target for FUZZ_SECONDS seconds (default 60)
#   scripts/fuzz.sh --smoke         every target for a few seconds (FUZZ_SMOKE_SECONDS, default 3)
#   scripts/fuzz.sh json_reader ... only the named targets
#
# Prints one line per target: runs, executions per second, coverage, result. A target that
# crashes, hangs (over 5 s for one input), leaks or runs out of memory fails the script; its
# reproducer and log stay in <build>/fuzz-findings/<target>/. The repository's corpus is never
# written to. BUILD_DIR names the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_BUILD_JOBS:-$(nproc)}
ALL_TARGETS=(json_reader update_info release_fields disk_images device_facts envelope zip_reader
  delta_manifest)

targets=()
for arg in "$@"; do
  case "$arg" in
    --smoke) SECONDS_PER_TARGET=${FUZZ_SMOKE_SECONDS:-3} ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "fuzz.sh: unknown option $arg" >&2
      exit 2
      ;;
    *)
      if [[ ! -d "fuzz/corpus/$arg" ]]; then
        echo "fuzz.sh: no fuzz target named $arg (have: ${ALL_TARGETS[*]})" >&2
        exit 2
      fi
      targets+=("$arg")
      ;;
  esac
done
((${#targets[@]} > 0)) || targets=("${ALL_TARGETS[@]}")

for tool in clang clang++; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz.sh: $tool is needed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DFETCHKIT_BUILD_FUZZ=ON -DFETCHKIT_BUILD_GUI=OFF -DFETCHKIT_BUILD_TESTS=OFF \
  -DFETCHKIT_WERROR=ON >/dev/null
build_targets=()
for target in "${targets[@]}"; do build_targets+=("${target}_fuzzer"); done
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target "${build_targets[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-run-XXXXXX")
# The targets' own temporary files (the zip target extracts every input) go to memory when
# it can: on disk the zip target runs at a tenth of the speed.
if [[ -d /dev/shm && -w /dev/shm ]]; then
  target_tmp=$(mktemp -d /dev/shm/fuzz-tmp-XXXXXX)
else
  target_tmp="$scratch/tmp"
  mkdir -p "$target_tmp"
fi
trap 'rm -rf "$scratch" "$target_tmp"' EXIT

# The value of the last "name: value" pair named $2 in log $1 ("cov: 123" or "stat::...: 4").
last_value() {
  grep -o "$2 *[0-9]\+" "$1" | tail -n 1 | grep -o '[0-9]\+$' || echo "?"
}

# What ended the run, from the log and libFuzzer's exit status.
verdict() {
  local log=$1 status=$2
  if grep -q "ERROR: LeakSanitizer" "$log"; then
    echo "LEAK"
  elif grep -q "ALARM: working on the last Unit" "$log"; then
    echo "HANG"
  elif grep -q "out-of-memory" "$log"; then
    echo "OUT-OF-MEMORY"
  elif grep -q "runtime error:" "$log"; then
    echo "UNDEFINED-BEHAVIOUR"
  elif grep -q "ERROR: AddressSanitizer" "$log"; then
    echo "MEMORY-ERROR"
  elif ((status != 0)); then
    echo "CRASH"
  else
    echo "ok"
  fi
}

failed=0
for target in "${targets[@]}"; do
  corpus="$scratch/$target"
  findings="$BUILD_DIR/fuzz-findings/$target"
  log="$findings/last-run.log"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  cp -R "fuzz/corpus/$target/." "$corpus/"
  options=(-max_total_time="$SECONDS_PER_TARGET" -timeout=5 -rss_limit_mb=2048
    -print_final_stats=1 -artifact_prefix="$findings/")
  [[ -f "fuzz/$target.dict" ]] && options+=(-dict="fuzz/$target.dict")
  status=0
  TMPDIR="$target_tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD_DIR/bin/${target}_fuzzer" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  result=$(verdict "$log" "$status")
  printf '%-13s runs=%-10s exec/s=%-7s cov=%-6s features=%-6s corpus=%-5s %s\n' "$target" \
    "$(last_value "$log" 'stat::number_of_executed_units:')" \
    "$(last_value "$log" 'stat::average_exec_per_sec:')" \
    "$(last_value "$log" 'cov:')" "$(last_value "$log" 'ft:')" \
    "$(last_value "$log" 'corp:')" "$result"
  if [[ "$result" != ok ]]; then
    failed=1
    echo "  log and reproducer: $findings/" >&2
    grep -m 3 -E "SUMMARY|runtime error:|ALARM|Test unit written" "$log" | sed 's/^/  /' >&2 || true
  fi
done
exit "$failed"
