#!/usr/bin/env bash
# Runs the installer's demo server on 127.0.0.1 and fetches what the installer would: the
# settings answer, the package (whole, resumed and grown to a size), banners, the analytics
# sink, and an answer signed with a key of the release tool. Needs curl, unzip and zip.
#   server_test.sh <setup_demo_server program> <demo folder> <fetchkit-release program>
set -euo pipefail
SERVER=$1
DEMO=$2
RELEASE_TOOL=$3
source "$DEMO/../scripts/lib/loopback.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/demo-server-test-XXXXXX")
cleanup() {
  loopback_stop
  if [[ ${FETCHKIT_KEEP_TEST_TMP:-} == 1 ]]; then
    echo "kept $WORK" >&2
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_contains() {  # text, wanted, what
  [[ $1 == *"$2"* ]] || fail "$3: wanted $2 in: ${1:0:400}"
}
md5_of() { md5sum "$1" | cut -d' ' -f1; }
# Stops the server; it ends cleanly on SIGTERM (a sanitizer's report at exit would not).
stop_server() {
  loopback_stop
  [[ $LOOPBACK_STATUS == 0 ]] || fail "the server exited with status $LOOPBACK_STATUS"
}

sh "$DEMO/package/make-demo-package.sh" "$WORK/package" >/dev/null
PACKAGE="$WORK/package/QEOverseas.dmg"
mkdir "$WORK/assets"
printf 'png' >"$WORK/assets/b.png"
printf 'png' >"$WORK/assets/a.png"
printf 'mp4' >"$WORK/assets/c.mp4"
printf 'jpg' >"$WORK/assets/d.jpg"

# Answers "<url> <md5> <size>" from the server's second line.
package_line() { sed -n '2s/^package //p' "$WORK/out"; }

echo "--- the package as it is, with banners and events"
loopback_start "$WORK/out" "$SERVER" --package="$PACKAGE" --assets="$WORK/assets" \
  --version=2.5.0 --print-events
ORIGIN="http://127.0.0.1:$LOOPBACK_PORT"
read -r url md5 size <<<"$(package_line)"
[[ $url == "$ORIGIN/packages/QEOverseas.dmg" ]] || fail "package url $url"
[[ $md5 == "$(md5_of "$PACKAGE")" ]] || fail "package md5 $md5"
[[ $size == "$(stat -c %s "$PACKAGE")" ]] || fail "package size $size"

answer=$(curl -sf "$ORIGIN/service/settings/v3/?app=1&aid=1")
expect_contains "$answer" '{"data":{"settings":{"installer_downloader_config":{' "settings root"
expect_contains "$answer" "\"url\":\"$url\"" "settings url"
expect_contains "$answer" "\"md5\":\"$md5\"" "settings md5"
expect_contains "$answer" '"version":"2.5.0"' "settings version"
expect_contains "$answer" '"enable":1' "settings enable"
# The extension is JSON text inside a string; .jpg files are not offered.
expect_contains "$answer" "{\\\"url\\\":\\\"$ORIGIN/banners/a.png\\\"},{\\\"url\\\":\\\"$ORIGIN/banners/b.png\\\"},{\\\"url\\\":\\\"$ORIGIN/banners/c.mp4\\\"}]" \
  "banner list"
expect_contains "$answer" '\"show_multi_lang_box\":1' "language box"

curl -sf -o "$WORK/got.dmg" "$url"
[[ $(md5_of "$WORK/got.dmg") == "$md5" ]] || fail "downloaded package differs"
[[ $(curl -sf "$ORIGIN/banners/c.mp4") == mp4 ]] || fail "banner video"
for path in /service/2/desktop/device_register/ /banners/../out /packages/other.dmg; do
  status=$(curl -s -o /dev/null -w '%{http_code}' "$ORIGIN$path")
  [[ $status == 404 ]] || fail "$path answered $status"
done
status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Range: bytes=999999-' "$url")
[[ $status == 416 ]] || fail "range past the end answered $status"

envelope='{"events":[{"event":"installer_popup_action","params":"{\"action\":\"show\",\"install_app_id\":\"7\",\"progress_rate\":0}"}],"header":{}}'
curl -sf -d "$envelope" "$ORIGIN/v1/json" >/dev/null
curl -sf -d 'not json' "$ORIGIN/v1/json_test" >/dev/null
stop_server
events=$(tail -n +3 "$WORK/out")
expect_contains "$events" 'event installer_popup_action {"action":"show","progress_rate":0}' \
  "printed event"
expect_contains "$events" 'not an analytics envelope: not json' "printed junk"

echo "--- a package grown to 8 MiB, paced, fetched in two parts"
loopback_start "$WORK/out" "$SERVER" --package="$PACKAGE" --package-size=8M --rate=32M --no-lang-box
read -r url md5 size <<<"$(package_line)"
[[ $size == $((8 * 1024 * 1024)) ]] || fail "grown size $size"
curl -sf -r 0-3000000 -o "$WORK/big.dmg" "$url"
curl -sf -C - -o "$WORK/big.dmg" "$url"
[[ $(md5_of "$WORK/big.dmg") == "$md5" ]] || fail "grown package digest"
[[ $(stat -c %s "$WORK/big.dmg") == "$size" ]] || fail "grown package size"
unzip -tq "$WORK/big.dmg" >/dev/null || fail "grown package is not a sound archive"
# The comment names the disk image's volume; the bundle is still there.
# (Whole outputs are read first: grep -q stopping early would break the pipe under pipefail.)
listing=$(unzip -l "$WORK/big.dmg")
expect_contains "$listing" 'QE Overseas' "volume name"
expect_contains "$listing" 'QEOverseas.app/Contents/MacOS/QEOverseas' "bundle"
answer=$(curl -sf "http://127.0.0.1:$LOOPBACK_PORT/service/settings/v3/?app=1")
expect_contains "$answer" '\"show_multi_lang_box\":0' "language box off"
expect_contains "$answer" '\"res_list\":[]' "no banners without assets"
stop_server

echo "--- settings switched off, events with their arrival times"
loopback_start "$WORK/out" "$SERVER" --package="$PACKAGE" --no-settings --print-events --timestamps
curl -sf -d '{"events":[{"event":"install_time","params":"{}"}]}' \
  "http://127.0.0.1:$LOOPBACK_PORT/v1/json" >/dev/null
# An error status alone would be read as an answer: the transfer itself must fail.
curl_status=0
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$LOOPBACK_PORT/service/settings/v3/?app=1") ||
  curl_status=$?
[[ $status == 500 ]] || fail "settings switched off answered $status"
((curl_status != 0)) || fail "settings switched off: the transfer succeeded"
curl -sf -o /dev/null "http://127.0.0.1:$LOOPBACK_PORT/packages/QEOverseas.dmg" ||
  fail "package not served with the settings off"
stop_server
grep -Eq '^[0-9]{19} event install_time \{\}$' "$WORK/out" || fail "timed event: $(tail -n1 "$WORK/out")"

echo "--- an answer signed with a key of the release tool"
public_key=$("$RELEASE_TOOL" keygen "$WORK/release-key.pem")
loopback_start "$WORK/out" "$SERVER" --package="$PACKAGE" --release-key="$WORK/release-key.pem"
ORIGIN="http://127.0.0.1:$LOOPBACK_PORT"
read -r url md5 size sha256 expires signature <<<"$(package_line)"
[[ $sha256 == "$(sha256sum "$PACKAGE" | cut -d' ' -f1)" ]] || fail "signed sha256 $sha256"
[[ -n $expires && -n $signature ]] || fail "signed line without expiry or signature"
curl -sf "$ORIGIN/service/settings/v3/?aid=572943" >"$WORK/answer.json"
expect_contains "$(cat "$WORK/answer.json")" "\"signature\":\"$signature\"" "signed answer"
# Checked as an installer with that key would check it.
"$RELEASE_TOOL" verify --aid 572943 --keys "$public_key" "$WORK/answer.json" "$PACKAGE" \
  >"$WORK/verify.out" 2>&1 || fail "the signed answer does not verify: $(cat "$WORK/verify.out")"
stop_server

echo "--- refused starts"
check_refused() {  # wanted status, wanted message, arguments...
  local wanted=$1 message=$2 status=0
  shift 2
  "$SERVER" "$@" >/dev/null 2>"$WORK/err" || status=$?
  [[ $status == "$wanted" ]] || fail "$* exited with $status"
  grep -q -- "$message" "$WORK/err" || fail "$*: no \"$message\" in: $(cat "$WORK/err")"
}
check_refused 2 'required' --print-events
check_refused 2 'unknown option: --bogus' --package="$PACKAGE" --bogus
check_refused 2 'not a size' --package="$PACKAGE" --package-size=12X
check_refused 2 'not a port' --package="$PACKAGE" --port=70000
check_refused 2 'not a byte rate' --package="$PACKAGE" --rate=-1
check_refused 1 'must lie between' --package="$PACKAGE" --package-size=100
check_refused 1 'must lie between' --package="$PACKAGE" --package-size=5G
check_refused 1 'not a zip archive' --package="$WORK/assets/a.png" --package-size=1M
check_refused 1 'cannot read' --package="$WORK/missing.dmg"
check_refused 1 'no such folder' --package="$PACKAGE" --assets="$WORK/missing"
check_refused 1 'no Ed25519 private key' --package="$PACKAGE" --release-key="$WORK/assets/a.png"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
