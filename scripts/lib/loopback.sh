# Starts and stops a server on 127.0.0.1 that prints the port it listens on as the first
# line of its standard output. Source it from bash:
#
#   source "$ROOT/scripts/lib/loopback.sh"
#   loopback_start OUTPUT_FILE COMMAND [ARG...]
#       Runs COMMAND in the background with its standard output in OUTPUT_FILE, waits until
#       that holds a complete first line and sets LOOPBACK_PID and LOOPBACK_PORT. Fails (status
#       1, message on standard error) when the server exits first or prints no port within
#       LOOPBACK_WAIT_SECONDS (default 120: a server may digest a large package first).
#   loopback_stop
#       Ends the server started last (SIGTERM) and waits for it, leaving its exit status in
#       LOOPBACK_STATUS; does nothing when none runs, so an exit trap may call it.

LOOPBACK_PID=""
LOOPBACK_PORT=""
LOOPBACK_STATUS=""

loopback_start() {
  local output=$1
  shift
  : >"$output"
  "$@" >"$output" &
  LOOPBACK_PID=$!
  LOOPBACK_PORT=""
  local deadline=$((SECONDS + ${LOOPBACK_WAIT_SECONDS:-120}))
  # A complete line ends with a newline, so a half-written port is never read.
  until (($(wc -l <"$output") >= 1)); do
    if ! kill -0 "$LOOPBACK_PID" 2>/dev/null; then
      wait "$LOOPBACK_PID" 2>/dev/null || true
      LOOPBACK_PID=""
      echo "loopback: $1 exited before printing its port" >&2
      return 1
    fi
    if ((SECONDS >= deadline)); then
      echo "loopback: $1 printed no port in time" >&2
      loopback_stop
      return 1
    fi
    sleep 0.1
  done
  LOOPBACK_PORT=$(head -n1 "$output")
  if ! [[ $LOOPBACK_PORT =~ ^[0-9]+$ ]]; then
    echo "loopback: $1 printed \"$LOOPBACK_PORT\" instead of a port" >&2
    loopback_stop
    return 1
  fi
}

loopback_stop() {
  if [[ -n $LOOPBACK_PID ]]; then
    kill "$LOOPBACK_PID" 2>/dev/null || true
    LOOPBACK_STATUS=0
    wait "$LOOPBACK_PID" 2>/dev/null || LOOPBACK_STATUS=$?
    LOOPBACK_PID=""
  fi
}
