#!/usr/bin/env bash
# The installer against its targets, with the demo server on 127.0.0.1:
#   1. time from process start to the first painted window (offscreen platform), median,
#      min and max of several runs; target under 500 ms;
#   2. peak RSS of the whole installer (largest of the program and the tools it runs)
#      while it downloads and installs a 1 GiB demo package, headless; target under 150 MiB.
# Prints one line each.
#   bench/gui/run.sh <build folder>        (needs setupfront: a build with the window on)
#
# First paint: when started with SETUPFRONT_FIRST_PAINT_EXIT=1 the installer prints
# "first-paint <nanoseconds since 1970>" at its first paint and exits. A program without that
# hook is measured from Qt's own painting log instead: the time stamp of the first flush of
# the top-level window to the screen (millisecond resolution; the line says which was used).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/lib/loopback.sh"
BUILD=$(cd "$1" && pwd)
INSTALLER="$BUILD/bin/setupfront"
SERVER="$BUILD/bin/setup_demo_server"
ROUNDS=${GUI_BENCH_ROUNDS:-7}
PACKAGE_SIZE=${GUI_BENCH_PACKAGE_SIZE:-1G}
WAIT_SECONDS=60

if [[ ! -x $INSTALLER ]]; then
  echo "gui: skipped (no $INSTALLER; build with the window on, e.g. BENCH_GUI=ON bench/run gui)"
  exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fetchkit-bench-gui-XXXXXX")
RUN_PID=""
cleanup() {
  if [[ -n $RUN_PID ]]; then
    kill "$RUN_PID" 2>/dev/null || true
    wait "$RUN_PID" 2>/dev/null || true
  fi
  loopback_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

sh "$ROOT/demo/package/make-demo-package.sh" "$WORK/package" >/dev/null

# Points the installer at the running server, with its own folders under $1.
installer_env() {
  local origin="http://127.0.0.1:$LOOPBACK_PORT"
  mkdir -p "$1/Applications" "$1/data" "$1/tmp" "$1/volumes"
  env FETCHKIT_SETTINGS_ORIGIN="$origin" FETCHKIT_ANALYTICS_ORIGIN="$origin" \
    FETCHKIT_REGISTRATION_ORIGIN="$origin" FETCHKIT_APPLICATIONS_DIR="$1/Applications" \
    FETCHKIT_TOOLS_DIR="$BUILD/tools" FETCHKIT_VOLUMES_DIR="$1/volumes" \
    FETCHKIT_KEYCHAIN_FILE="$1/keychain" FETCHKIT_DEMO_MARKER="$1/marker" \
    XDG_DATA_HOME="$1/data" TMPDIR="$1/tmp" XDG_RUNTIME_DIR="$WORK/runtime" "${@:2}"
}
mkdir -m 700 "$WORK/runtime"

# --- 1. first paint
loopback_start "$WORK/server.out" "$SERVER" --package="$WORK/package/QEOverseas.dmg" \
  --assets="$ROOT/demo/assets" --no-lang-box
FLUSH='qt.widgets.painting Flushing top level'
times=()
measured_by=""
for round in $(seq "$ROUNDS"); do
  run="$WORK/paint-$round"
  mkdir "$run"
  : >"$run/out"  # Present before the program opens them, for the loop below.
  : >"$run/err"
  start=$(date +%s%N)
  installer_env "$run" SETUPFRONT_FIRST_PAINT_EXIT=1 QT_QPA_PLATFORM=offscreen TZ=UTC \
    QT_LOGGING_RULES="qt.widgets.painting=true" \
    QT_MESSAGE_PATTERN="%{time yyyy-MM-dd HH:mm:ss.zzz} %{category} %{message}" \
    "$INSTALLER" >"$run/out" 2>"$run/err" &
  RUN_PID=$!
  painted=""
  deadline=$((SECONDS + WAIT_SECONDS))
  while [[ -z $painted ]] && ((SECONDS < deadline)); do
    if line=$(grep -m1 '^first-paint [0-9]*$' "$run/out"); then
      painted=${line#first-paint }
      measured_by="the program's first-paint line"
    elif line=$(grep -m1 -F "$FLUSH" "$run/err"); then
      painted=$(date -u -d "${line:0:23}" +%s%N)
      measured_by="Qt's painting log, first flush of the window (no first-paint hook)"
    elif ! kill -0 "$RUN_PID" 2>/dev/null; then
      break
    else
      sleep 0.01
    fi
  done
  kill "$RUN_PID" 2>/dev/null || true
  wait "$RUN_PID" 2>/dev/null || true
  RUN_PID=""
  if [[ -z $painted ]]; then
    echo "gui: round $round saw no first paint; the installer said:" >&2
    tail -n 20 "$run/err" >&2
    exit 1
  fi
  times+=($(((painted - start) / 1000000)))
done
loopback_stop
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((${#sorted[@]} / 2))]}
echo "gui first paint: median ${median} ms, min ${sorted[0]} ms, max ${sorted[-1]} ms over" \
  "$ROUNDS runs (target < 500 ms); measured by $measured_by"

# --- 2. peak RSS while a large package downloads and installs
loopback_start "$WORK/server.out" "$SERVER" --package="$WORK/package/QEOverseas.dmg" \
  --assets="$ROOT/demo/assets" --package-size="$PACKAGE_SIZE" --no-lang-box
run="$WORK/rss"
mkdir "$run"
status=0
if [[ -x /usr/bin/time ]]; then
  installer_env "$run" /usr/bin/time -v -o "$run/time" "$INSTALLER" --headless \
    >"$run/out" 2>"$run/err" || status=$?
  peak_kib=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$run/time")
  how="/usr/bin/time"
else
  # The program's own high-water mark, read until it exits.
  installer_env "$run" "$INSTALLER" --headless >"$run/out" 2>"$run/err" &
  RUN_PID=$!
  peak_kib=0
  while kill -0 "$RUN_PID" 2>/dev/null; do
    if hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$RUN_PID/status" 2>/dev/null) &&
      [[ -n $hwm ]] && ((hwm > peak_kib)); then
      peak_kib=$hwm
    fi
    sleep 0.05
  done
  wait "$RUN_PID" || status=$?
  RUN_PID=""
  how="VmHWM of the installer process"
fi
if ((status != 0)) || [[ ! -s $run/marker ]]; then
  echo "gui: the headless install of the $PACKAGE_SIZE package failed (status $status):" >&2
  tail -n 20 "$run/out" "$run/err" >&2
  exit 1
fi
awk -v kib="$peak_kib" -v size="$PACKAGE_SIZE" -v how="$how" 'BEGIN {
  printf "gui peak RSS: %.1f MiB while downloading and installing a %s package headless (target < 150 MiB); measured by %s\n",
         kib / 1024, size, how
}'
