# The demo's --update run, sourced by scripts/demo.sh once it has built everything, made the
# 1.0.0 package and set up the installer's environment: installs 1.0.0 from the full package,
# then offers 2.0.0 with a delta from 1.0.0 beside its package, runs the installer again and
# shows that it fetched the delta. Both runs are headless. Prints the bytes each run fetched.
#
# Uses from demo.sh: BUILD, WORK, INSTALLER, APPLICATIONS, MARKER, server_args and the
# loopback helpers; stop_server ends the server.

# Starts the demo server offering the package $1 as version $2, with any further arguments,
# and points the installer at it. Sets UPDATE_PACKAGE_SIZE.
demo_update_serve() {
  local package=$1 version=$2
  shift 2
  loopback_start "$WORK/server.out" "$BUILD/bin/setup_demo_server" --package="$package" \
    --version="$version" --install-dir=QEOverseas.app --assets=demo/assets --no-lang-box \
    --package-size="${DEMO_PACKAGE_SIZE:-160M}" --rate="${DEMO_RATE:-16M}" --print-events \
    "${server_args[@]}" "$@"
  local origin="http://127.0.0.1:$LOOPBACK_PORT"
  read -r _ _ _ UPDATE_PACKAGE_SIZE _ < <(sed -n 2p "$WORK/server.out")
  export FETCHKIT_SETTINGS_ORIGIN=$origin
  export FETCHKIT_ANALYTICS_ORIGIN=$origin
  export FETCHKIT_REGISTRATION_ORIGIN=$origin
}

# The value of `param` in the last `event` line the server printed, or "".
demo_update_event_param() {
  grep -F "$1" "$WORK/server.out" | tail -n1 | grep -o "\"$2\":\"[^\"]*\"" | cut -d'"' -f4
}

# Runs the installer headless and checks that the application of version $1 started.
demo_update_install() {
  rm -f "$MARKER"
  "$INSTALLER" --headless >"$WORK/installer-$1.out" 2>&1 || {
    tail -n 20 "$WORK/installer-$1.out" >&2
    return 1
  }
  for _ in $(seq 300); do
    [[ -s $MARKER ]] && break
    sleep 0.1
  done
  if ! grep -q "$1" "$MARKER" 2>/dev/null; then
    echo "demo FAILED: version $1 did not start (marker: $(cat "$MARKER" 2>/dev/null))" >&2
    return 1
  fi
}

demo_update() {
  echo "demo: --update: installing 1.0.0 from its full package"
  demo_update_serve "$WORK/package/QEOverseas.dmg" 1.0.0
  demo_update_install 1.0.0
  stop_server
  local first_bytes=$UPDATE_PACKAGE_SIZE
  echo "demo: 1.0.0 installed; downloaded $first_bytes bytes (the full package)"

  sh demo/package/make-demo-package.sh --version 2.0.0 "$WORK/package-2.0.0" >/dev/null
  "$BUILD/bin/fetchkit-release" delta --from "$WORK/package/QEOverseas.dmg" \
    --to "$WORK/package-2.0.0/QEOverseas.dmg" -o "$WORK/update-1.0.0-2.0.0.delta" >/dev/null
  echo "demo: offering 2.0.0 with a delta from 1.0.0 beside its package"
  demo_update_serve "$WORK/package-2.0.0/QEOverseas.dmg" 2.0.0 \
    --delta="$WORK/update-1.0.0-2.0.0.delta" --delta-from=1.0.0
  demo_update_install 2.0.0
  stop_server
  local used saved delta_bytes
  used=$(demo_update_event_param shell_download_end delta)
  saved=$(demo_update_event_param shell_download_end delta_saved_bytes)
  delta_bytes=$(stat -c %s "$WORK/update-1.0.0-2.0.0.delta")
  if [[ $used != 1 ]]; then
    echo "demo FAILED: 2.0.0 came from the full package, not the delta" >&2
    return 1
  fi
  echo "demo: 2.0.0 installed through the delta; downloaded $delta_bytes bytes instead of" \
    "the package's $UPDATE_PACKAGE_SIZE (saved $saved bytes)"
  echo "demo: marker $MARKER: $(cat "$MARKER")"
  echo "demo OK"
}
