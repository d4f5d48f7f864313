#!/usr/bin/env bash
# Shows the installer at work on this machine, with nothing taken from the internet.
#
# It builds the installer, starts a small update server of its own on 127.0.0.1, and lets the
# installer do what it does for a user: ask the server which version to install, download it,
# check it, put it into an applications folder and start it. The demo application leaves a
# marker file when it starts; the demo shows it and ends with "demo OK".
#
# Everything happens in a temporary folder, removed when the demo ends (--keep keeps it).
# The release is signed with a key made for this run only, and the installer trusts just
# that key.
#
#   scripts/demo.sh                 the installer window on your display ($DISPLAY or
#                                   $WAYLAND_DISPLAY), else in a hidden display (Xvfb),
#                                   else without a window
#   scripts/demo.sh --headless      no window: progress on one line of text
#   scripts/demo.sh --no-settings   the server refuses to say which version to install; the
#                                   installer retries for about a minute, then installs the
#                                   version built into it
#   scripts/demo.sh --unsigned      no key: the release is not signed and the installer
#                                   trusts none, as for a deployment that has not opted in
#   scripts/demo.sh --events        also list the usage events the installer sends
#   scripts/demo.sh --keep          keep the temporary folder and say where it is
#   scripts/demo.sh --update        no window: installs 1.0.0 from the full package, then
#                                   2.0.0 through a delta; prints the bytes each fetched
#
# Environment:
#   FETCHKIT_APPLICATIONS_DIR  where the demo application is installed (default: a temporary
#                              folder, removed at the end)
#   BUILD_DIR                  build folder (default: build)
#   DEMO_PACKAGE_SIZE          the package's size, e.g. 1G (default 160M; 0: as the package
#                              tool made it, a few kilobytes)
#   DEMO_RATE                  the server's byte rate per download (default 16M; 0: no limit)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/lib/loopback.sh

headless=0
signed=1
events=0
keep=0
update=0
server_args=()
for argument in "$@"; do
  case "$argument" in
    --headless) headless=1 ;;
    --no-settings) server_args+=(--no-settings) ;;
    --unsigned) signed=0 ;;
    --events) events=1 ;;
    --keep) keep=1 ;;
    --update) update=1 ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo: unknown option $argument (try --help)" >&2
      exit 2
      ;;
  esac
done

scripts/install-deps.sh

BUILD=${BUILD_DIR:-build}
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DFETCHKIT_BUILD_GUI=ON >/dev/null
elif ! grep -q '^FETCHKIT_BUILD_GUI:BOOL=ON$' "$BUILD/CMakeCache.txt"; then
  cmake -S . -B "$BUILD" -DFETCHKIT_BUILD_GUI=ON >/dev/null
fi
targets=(setupfront setup_demo_server fetchkit-release)
for tool in platform/tools/*/; do targets+=("tool_$(basename "$tool")"); done
echo "demo: building ${targets[*]} in $BUILD"
cmake --build "$BUILD" --parallel "$(nproc)" --target "${targets[@]}" >"$BUILD/demo-build.log" ||
  {
    tail -n 40 "$BUILD/demo-build.log" >&2
    exit 1
  }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fetchkit-demo-XXXXXX")
EVENTS_PID=""
cleanup() {
  stop_server
  if ((keep)); then
    echo "demo: the temporary folder stays at $WORK (--keep)"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
if ((keep)); then
  echo "demo: working in $WORK (kept at the end: --keep)"
else
  echo "demo: working in $WORK (removed at the end; --keep keeps it)"
fi

sh demo/package/make-demo-package.sh "$WORK/package" >/dev/null

unset FETCHKIT_RELEASE_KEYS
if ((signed)); then
  # A key for this run only; the private half never leaves the work folder.
  public_key=$("$BUILD/bin/fetchkit-release" keygen "$WORK/release-key.pem")
  server_args+=(--release-key="$WORK/release-key.pem")
  export FETCHKIT_RELEASE_KEYS=$public_key
  echo "demo: releases are signed; the installer trusts the demo key $public_key"
else
  echo "demo: releases are unsigned and the installer trusts no key (--unsigned)"
fi

# Starts the demo server and points the installer at it. $1: "lang-box" when someone can
# answer the language box, which waits for a click (nobody gives one under Xvfb or without a
# window).
start_server() {
  local lang_box=()
  if [[ $1 != lang-box ]]; then lang_box=(--no-lang-box); fi
  loopback_start "$WORK/server.out" "$BUILD/bin/setup_demo_server" \
    --package="$WORK/package/QEOverseas.dmg" --assets=demo/assets \
    --package-size="${DEMO_PACKAGE_SIZE:-160M}" --rate="${DEMO_RATE:-16M}" --print-events \
    "${lang_box[@]}" "${server_args[@]}"
  local origin="http://127.0.0.1:$LOOPBACK_PORT" url md5 size sha256 expires signature
  read -r _ url md5 size sha256 expires signature < <(sed -n 2p "$WORK/server.out")
  echo "demo: update server at $origin, offering $url ($size bytes)"
  export FETCHKIT_SETTINGS_ORIGIN=$origin
  export FETCHKIT_ANALYTICS_ORIGIN=$origin
  export FETCHKIT_REGISTRATION_ORIGIN=$origin
  # The installer's built-in package, used when the settings request fails.
  export SETUPFRONT_LOCAL_PACKAGE_URL=$url
  export SETUPFRONT_LOCAL_PACKAGE_MD5=$md5
  export SETUPFRONT_LOCAL_PACKAGE_VERSION=1.0.0
  # Signed like the answer (same aid, version and package), so the fallback passes too.
  if [[ -n $signature ]]; then
    echo "demo: the answer is signed (sha256 $sha256, valid until $(date -d "@$expires"))"
    export SETUPFRONT_LOCAL_PACKAGE_SHA256=$sha256
    export SETUPFRONT_LOCAL_PACKAGE_SIZE=$size
    export SETUPFRONT_LOCAL_PACKAGE_EXPIRES=$expires
    export SETUPFRONT_LOCAL_PACKAGE_SIGNATURE=$signature
  else
    unset SETUPFRONT_LOCAL_PACKAGE_SHA256 SETUPFRONT_LOCAL_PACKAGE_SIZE \
      SETUPFRONT_LOCAL_PACKAGE_EXPIRES SETUPFRONT_LOCAL_PACKAGE_SIGNATURE
  fi
}

# Stops the server and the lines that follow its events.
stop_server() {
  loopback_stop
  if [[ -n $EVENTS_PID ]]; then
    wait "$EVENTS_PID" 2>/dev/null || true
    EVENTS_PID=""
  fi
}

# Everything the installer touches stays in the work folder, except an applications folder
# the user names.
mkdir -p "$WORK/data" "$WORK/tmp" "$WORK/volumes" "$WORK/runtime"
chmod 700 "$WORK/runtime"
APPLICATIONS=${FETCHKIT_APPLICATIONS_DIR:-$WORK/Applications}
mkdir -p "$APPLICATIONS"
MARKER="$WORK/qeoverseas-launched"
export FETCHKIT_APPLICATIONS_DIR=$APPLICATIONS
export FETCHKIT_TOOLS_DIR=$ROOT/$BUILD/tools
export FETCHKIT_VOLUMES_DIR=$WORK/volumes
export FETCHKIT_KEYCHAIN_FILE=$WORK/keychain
export FETCHKIT_DEMO_MARKER=$MARKER
export XDG_DATA_HOME=$WORK/data
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$WORK/runtime}
export TMPDIR=$WORK/tmp

INSTALLER="$ROOT/$BUILD/bin/setupfront"
if ((update)); then
  source scripts/lib/demo_update.sh
  demo_update
  exit
fi
# Qt's message when it cannot open the display, and xvfb-run's when Xvfb does not start.
NO_DISPLAY='could not connect to display|no Qt platform plugin could be initialized|Xvfb failed to start'

# The installer keeps a log; beside the program, so it outlives the temporary folder.
LOG_FILE="$ROOT/$BUILD/bin/setupfront.log"
echo "demo: the application goes into $APPLICATIONS"
echo "demo: the installer's log: $LOG_FILE"

# Follows the usage events the server receives while the installer runs: with --events each
# on a line of its own, else on a terminal the latest one on a single line drawn in place, else
# nothing (the count comes at the end).
follow_events() {
  if ((events)); then
    tail --pid="$LOOPBACK_PID" -n +3 -f "$WORK/server.out" | sed -u 's/^/[server] /' &
  elif [[ -t 1 ]]; then
    tail --pid="$LOOPBACK_PID" -n +3 -f "$WORK/server.out" | {
      while IFS= read -r line; do printf '\r\033[Kdemo: installer working, last event: %.60s' "$line"; done
      printf '\r\033[K'
    } &
  else
    return 0
  fi
  EVENTS_PID=$!
}

# Runs the installer with the window and its standard error also in $WORK/installer.err;
# the server's events follow meanwhile (follow_events), until the server stops.
run_window() {
  if [[ -z $EVENTS_PID ]]; then follow_events; fi
  # Standard error goes through tee; standard output straight to the terminal.
  set +e
  { "$@" 2>&1 >&3 3>&- | tee "$WORK/installer.err" >&2 3>&-; } 3>&1
  local status=${PIPESTATUS[0]}
  set -e
  return "$status"
}

status=0
ran=""
if ((headless == 0)) && [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  start_server lang-box
  echo "demo: the installer window opens on your display"
  run_window "$INSTALLER" --enable_log || status=$?
  ran=window
  if ((status != 0)) && grep -Eq "$NO_DISPLAY" "$WORK/installer.err"; then
    echo "demo: your display cannot be opened; trying Xvfb" >&2
    stop_server
    ran=""
  fi
fi
if [[ -z $ran && $headless == 0 ]] && command -v xvfb-run >/dev/null; then
  if [[ -z $LOOPBACK_PID ]]; then start_server no-lang-box; fi
  echo "demo: the installer window runs under Xvfb (no display to show it on);" \
    "its language box, if it opens, closes itself after 3 s with the default language"
  status=0
  # Nobody can answer the language box here (the built-in configuration always asks).
  SETUPFRONT_LANGUAGE_BOX_TIMEOUT_MS=3000 \
    run_window xvfb-run -a -s "-screen 0 1280x800x24" "$INSTALLER" --enable_log || status=$?
  ran=xvfb
  if ((status != 0)) && grep -Eq "$NO_DISPLAY" "$WORK/installer.err"; then
    echo "demo: Xvfb cannot run here; going on without a window" >&2
    ran=""
  fi
fi
if [[ -z $ran ]]; then
  if [[ -z $LOOPBACK_PID ]]; then start_server no-lang-box; fi
  echo "demo: the installer runs --headless"
  status=0
  "$INSTALLER" --headless --enable_log || status=$?
  ran=headless
fi

# The application is started detached; give it a moment to leave its marker.
for _ in $(seq 300); do
  [[ -s $MARKER ]] && break
  sleep 0.1
done
stop_server
if [[ $ran == headless ]] && ((events)); then
  echo "demo: the server received these usage events:"
  tail -n +3 "$WORK/server.out" | sed 's/^/[server] /'
elif ((events == 0)); then
  echo "demo: the server received $(tail -n +3 "$WORK/server.out" | wc -l) usage events" \
    "(--events lists them)"
fi

echo "demo: installer ($ran) exited with status $status"
if [[ ! -s $MARKER ]]; then
  echo "demo FAILED: the demo application did not start (no marker at $MARKER)" >&2
  exit 1
fi
echo "demo: marker $MARKER: $(cat "$MARKER")"
echo "demo: installed $(find "$APPLICATIONS" -maxdepth 1 -name '*.app' | head -n1)"
if [[ $APPLICATIONS != "$WORK/Applications" ]]; then
  echo "demo: the application stays in $APPLICATIONS"
fi
echo "demo OK"
