#!/usr/bin/env bash
# The update engine against nginx over TLS (a certificate authority of our own) when an
# ordinary failure hits the package transfer. Per scenario it prints the bytes nginx sent
# (from its access log) over the package size, and the outcome; then the loopback download
# time of HttpDownLoader beside `curl -o` on the same server. Production timings: the stall
# lasts past the 60 s low-speed limit, so the whole run takes a few minutes.
#   bench/peers/run.sh <build folder>
# Settings: PEERS_BENCH_MB (package, 200), PEERS_BENCH_CLEAN_MB (the clean transfer beside
# curl, 1024: long enough that starting a program does not count), PEERS_BENCH_STALL_SECONDS (90),
# PEERS_BENCH_DISK_MB / PEERS_BENCH_DISK_FREE_MB (the near-full disk: 600 MiB package,
# 450 MiB free; needs root for the tmpfs, skipped otherwise).
set -euo pipefail
BUILD=$1
ENGINE="$BUILD/bin/engine_bench"
CLIENT="$BUILD/bin/bench_download_client"
MB=${PEERS_BENCH_MB:-200}
CLEAN_MB=${PEERS_BENCH_CLEAN_MB:-1024}
STALL=${PEERS_BENCH_STALL_SECONDS:-90}
DISK_MB=${PEERS_BENCH_DISK_MB:-600}
DISK_FREE_MB=${PEERS_BENCH_DISK_FREE_MB:-450}
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
if [[ ! -x $NGINX ]]; then
  echo "peers: nginx is not installed (scripts/install-deps.sh), skipped"
  exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fetchkit-bench-peers-XXXXXX")
NGINX_PID=""
FETCH_PID=""
cleanup() {
  # A run still going would write into the folder being removed.
  if [[ -n $FETCH_PID ]] && kill "$FETCH_PID" 2>/dev/null; then wait "$FETCH_PID" || true; fi
  nginx_stop
  if mountpoint -q "$WORK/disk" 2>/dev/null; then umount -l "$WORK/disk"; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- the certificate authority and nginx ----------------------------------------------
make_certificates() {
  local d=$WORK/tls ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  mkdir -p "$d"
  openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=peers bench" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    -keyout "$d/ca.key" -out "$d/ca.pem" 2>/dev/null
  openssl req -new "${ec[@]}" -subj /CN=127.0.0.1 -keyout "$d/server.key" \
    -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$d/server.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/server.ext" -out "$d/server.pem" 2>/dev/null
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx_start RATE: serves $WORK/www on $PORT, RATE bytes/s per response (0: unlimited).
nginx_start() {
  local d=$WORK/nginx user=""
  mkdir -p "$d/temp"
  if ((EUID == 0)); then user="user root;"; fi
  cat >"$d/nginx.conf" <<CONF
daemon off;
$user
worker_processes 1;
worker_shutdown_timeout 100ms;
pid $d/nginx.pid;
error_log $d/error.log info;
events { worker_connections 128; }
http {
  log_format peers '\$request_method \$uri \$status \$bytes_sent \$body_bytes_sent "\$http_range" "\$http_if_range"';
  access_log $d/access.log peers;
  client_body_temp_path $d/temp/body;
  proxy_temp_path $d/temp/proxy;
  fastcgi_temp_path $d/temp/fastcgi;
  uwsgi_temp_path $d/temp/uwsgi;
  scgi_temp_path $d/temp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $WORK/tls/server.pem;
    ssl_certificate_key $WORK/tls/server.key;
    root $WORK/www;
    limit_rate $1;
  }
}
CONF
  # A session of its own, so the master and its worker pause together.
  setsid "$NGINX" -e "$d/error.log" -p "$d" -c "$d/nginx.conf" >>"$d/nginx.out" 2>&1 &
  NGINX_PID=$!
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "peers: nginx did not start: $(cat "$d/nginx.out" "$d/error.log")" >&2
  exit 1
}

# Graceful, with a 100 ms grace: transfers are cut but still logged with what they sent.
nginx_stop() {
  if [[ -n $NGINX_PID ]]; then
    kill -CONT -- "-$NGINX_PID" 2>/dev/null || true
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  fi
}

# Bytes nginx sent for the package since the log was last cleared.
bytes_sent() {
  awk '$2 == "/package.dmg" { sum += $4 } END { printf "%d", sum }' "$WORK/nginx/access.log"
}

# --- the engine run ----------------------------------------------------------------------
offer() {  # offer MD5 [SIZE]: the settings answer naming /package.dmg
  local size=""
  if [[ -n ${2:-} ]]; then size=",\"size\":$2"; fi
  printf '{"data":{"settings":{"mac_update":{"enable":1,"version":"2.0.0","url":"%s","md5":"%s","enable_resume":1%s}}}}' \
    "https://127.0.0.1:$PORT/package.dmg" "$1" "$size" >"$WORK/www/settings.json"
}

# fetch_start FOLDER: a whole check, download and verification in the background.
fetch_start() {
  FETCH_OUT=$WORK/fetch.out
  FETCHKIT_CA_FILE="$WORK/tls/ca.pem" "$ENGINE" fetch "$1" "https://127.0.0.1:$PORT/settings.json?" \
    >"$FETCH_OUT" 2>&1 &
  FETCH_PID=$!
}
# fetch_wait: sets OUTCOME to "downloaded" or the engine's error. Not in a subshell: the
# run must be this shell's child.
fetch_wait() {
  if wait "$FETCH_PID"; then
    OUTCOME=downloaded
  else
    OUTCOME=$(sed -n 's/^engine_bench: //p' "$FETCH_OUT" | tail -1)
  fi
  FETCH_PID=""
}
# wait_for_bytes FOLDER BYTES: until the package file in FOLDER holds that many bytes.
wait_for_bytes() {
  local size
  while kill -0 "$FETCH_PID" 2>/dev/null; do
    size=$(find "$1" -name 'app_package_*' -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1 || true)
    if ((${size:-0} >= $2)); then return 0; fi
    sleep 0.05
  done
}

report() {  # report NAME SENT SIZE OUTCOME TARGET
  awk -v name="$1" -v sent="$2" -v size="$3" -v outcome="$4" -v target="$5" 'BEGIN {
    printf "peers %s: nginx sent %.1f MiB for a %.1f MiB package, ratio %.3f%s; %s\n",
           name, sent / 1048576, size / 1048576, sent / size,
           target == "" ? "" : " (target <= " target ")", outcome
  }'
}

package() {  # package BYTES SEED: writes $WORK/www/package.dmg, prints its md5
  head -c "$1" <(openssl enc -aes-128-ctr -pass "pass:$2" -nosalt -pbkdf2 </dev/zero 2>/dev/null) \
    >"$WORK/www/package.dmg"
  md5sum "$WORK/www/package.dmg" | cut -d' ' -f1
}

# --- scenarios ---------------------------------------------------------------------------
make_certificates
mkdir -p "$WORK/www"
PORT=$(free_port)
SIZE=$((MB * 1024 * 1024))
SLOW=$((SIZE / 4))  # About four seconds per package, time to step in.
DIGEST=$(package "$SIZE" one)

scenario() {  # scenario NAME TARGET FAULT: one run with FAULT called at 30 % of the package
  local name=$1 target=$2 fault=$3
  rm -rf "$WORK/run" "$WORK/nginx/access.log"
  offer "$DIGEST" "$SIZE"
  nginx_start "$SLOW"
  fetch_start "$WORK/run"
  wait_for_bytes "$WORK/run" $((SIZE * 3 / 10))
  "$fault"
  fetch_wait
  nginx_stop
  report "$name" "$(bytes_sent)" "$SIZE" "$OUTCOME" "$target"
}

stall() {
  kill -STOP -- "-$NGINX_PID"
  sleep "$STALL"
  kill -CONT -- "-$NGINX_PID"
}
restart() {
  nginx_stop
  nginx_start "$SLOW"
}
scenario "stall ${STALL}s" 1.02 stall
scenario "server restart" 1.02 restart

# The server goes down and stays down; the next run finds the partial.
rm -rf "$WORK/run" "$WORK/nginx/access.log"
offer "$DIGEST" "$SIZE"
nginx_start "$SLOW"
fetch_start "$WORK/run"
wait_for_bytes "$WORK/run" $((SIZE * 3 / 10))
nginx_stop
fetch_wait
first=$OUTCOME
nginx_start "$SLOW"
fetch_start "$WORK/run"
fetch_wait
second=$OUTCOME
nginx_stop
report "down, then a second run" "$(bytes_sent)" "$SIZE" "first run: $first; second run: $second" 1.02

# The answer names a package the server gets only mid-transfer.
rm -rf "$WORK/run" "$WORK/nginx/access.log"
cp "$WORK/www/package.dmg" "$WORK/old.dmg"
NEW_DIGEST=$(package "$SIZE" two)
mv "$WORK/www/package.dmg" "$WORK/new.dmg"
cp "$WORK/old.dmg" "$WORK/www/package.dmg"
offer "$NEW_DIGEST" "$SIZE"
nginx_start "$SLOW"
fetch_start "$WORK/run"
wait_for_bytes "$WORK/run" $((SIZE * 3 / 10))
nginx_stop
mv "$WORK/new.dmg" "$WORK/www/package.dmg"
touch -d '+1 hour' "$WORK/www/package.dmg"
nginx_start "$SLOW"
fetch_wait
nginx_stop
report "file changed on the server (ideal: the 0.3 of the old file cut short, plus 1)" \
  "$(bytes_sent)" "$SIZE" "$OUTCOME" ""

# A disk with less room than the package (above the fixed 400 MB margin), unannounced size.
mkdir -p "$WORK/disk"
if ((EUID == 0)) && mount -t tmpfs -o "size=${DISK_FREE_MB}m" tmpfs "$WORK/disk" 2>/dev/null; then
  rm -f "$WORK/nginx/access.log"
  DISK_SIZE=$((DISK_MB * 1024 * 1024))
  truncate -s "$DISK_SIZE" "$WORK/www/big.dmg"
  BIG_DIGEST=$(md5sum "$WORK/www/big.dmg" | cut -d' ' -f1)
  printf '{"data":{"settings":{"mac_update":{"enable":1,"version":"2.0.0","url":"%s","md5":"%s","enable_resume":1}}}}' \
    "https://127.0.0.1:$PORT/big.dmg" "$BIG_DIGEST" >"$WORK/www/settings.json"
  nginx_start 0
  fetch_start "$WORK/disk"
  fetch_wait
  nginx_stop
  sent=$(awk '$2 == "/big.dmg" { sum += $4 } END { printf "%d", sum }' "$WORK/nginx/access.log")
  used=$(du -sb "$WORK/disk" | cut -f1)
  report "near-full disk (${DISK_FREE_MB} MiB free)" "$sent" "$DISK_SIZE" \
    "$OUTCOME; $((used / 1048576)) MiB of the disk still used" ""
  umount -l "$WORK/disk"
else
  echo "peers near-full disk: skipped (a tmpfs needs root)"
fi

# The clean transfer beside curl -o, best of three, same server, no rate limit.
truncate -s $((CLEAN_MB * 1024 * 1024)) "$WORK/www/clean.bin"  # Sparse: quick to make.
DIGEST=$(md5sum "$WORK/www/clean.bin" | cut -d' ' -f1)
nginx_start 0
URL="https://127.0.0.1:$PORT/clean.bin"
now_ns() { date +%s%N; }
best_ours=""
best_curl=""
for _ in 1 2 3; do
  rm -f "$WORK/ours.bin" "$WORK/curl.bin"
  start=$(now_ns)
  FETCHKIT_CA_FILE="$WORK/tls/ca.pem" "$CLIENT" "$URL" "$WORK/ours.bin" >/dev/null
  elapsed=$(($(now_ns) - start))
  if [[ -z $best_ours ]] || ((elapsed < best_ours)); then best_ours=$elapsed; fi
  start=$(now_ns)
  curl -s --cacert "$WORK/tls/ca.pem" -o "$WORK/curl.bin" "$URL"
  elapsed=$(($(now_ns) - start))
  if [[ -z $best_curl ]] || ((elapsed < best_curl)); then best_curl=$elapsed; fi
done
nginx_stop
for file in ours curl; do
  if [[ $(md5sum <"$WORK/$file.bin" | cut -d' ' -f1) != "$DIGEST" ]]; then
    echo "peers: the $file download differs from the served file" >&2
    exit 1
  fi
  rm -f "$WORK/$file.bin"
done
awk -v ours="$best_ours" -v theirs="$best_curl" -v mb="$CLEAN_MB" 'BEGIN {
  printf "peers clean %d MiB over TLS: HttpDownLoader %.2f s, curl -o %.2f s, ratio %.3f (target <= 1.05)\n",
         mb, ours / 1e9, theirs / 1e9, ours / theirs
}'
