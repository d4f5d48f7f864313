#!/usr/bin/env bash
# Verifies a 1 GiB package as the engine does (MD5 and SHA-256 in one read, in cancellable
# steps) and runs `md5sum` alone on the same file, both from the page cache, best of three
# alternating runs each; then cancels twenty checks at random points. Prints one line.
#   bench/digest/run.sh <build folder>
set -euo pipefail
build=${1:?usage: run.sh <build folder>}
bench="$build/bin/digest_bench"
[ -x "$bench" ] || { echo "digest: $bench not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/digest-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
package="$work/package.dmg"
"$bench" make "$package" $((1024 * 1024 * 1024))

# Both must agree before their times mean anything.
read -r ours_md5 ours_sha256 _ < <("$bench" digest "$package")
[ "$ours_md5" = "$(md5sum "$package" | cut -d' ' -f1)" ] &&
  [ "$ours_sha256" = "$(sha256sum "$package" | cut -d' ' -f1)" ] ||
  { echo "digest: digests differ from md5sum/sha256sum" >&2; exit 1; }

# "<wall seconds> <CPU seconds>" of one run of "$@".
time_once() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null; } 2>&1 | awk '{ print $1, $2 + $3 }'
}
# The smaller of two pairs, field by field.
min() { awk -v a="$1" -v b="$2" 'BEGIN {
  if (a == "") { print b; exit }
  split(a, x, " "); split(b, y, " ")
  print (y[1] < x[1] ? y[1] : x[1]), (y[2] < x[2] ? y[2] : x[2]) }'; }

ours="" theirs=""
for _ in 1 2 3; do
  ours=$(min "$ours" "$(time_once "$bench" digest "$package")")
  theirs=$(min "$theirs" "$(time_once md5sum "$package")")
done
cancel_ms=$("$bench" cancel "$package" 20)
sha_ni=no
grep -qw sha_ni /proc/cpuinfo && sha_ni=yes
load=$(cut -d' ' -f1 /proc/loadavg)
# The wall ratio is the target: the two digests run on two cores at once. The CPU ratio
# shows the work itself, which is what the wall ratio approaches when no core is free.
awk -v x="$ours" -v y="$theirs" -v c="$cancel_ms" -v s="$sha_ni" -v l="$load" -v n="$(nproc)" 'BEGIN {
  split(x, o, " "); split(y, m, " ")
  printf "digest: 1 GiB MD5+SHA-256 one pass %.3f s, md5sum %.3f s, ratio %.2f (target <= 1.25); " \
    "CPU %.2f s vs %.2f s, ratio %.2f; cancel latency max %s ms (target < 50); " \
    "SHA instructions %s, load %s on %d cores\n", o[1], m[1], o[1] / m[1], o[2], m[2], o[2] / m[2], c, s, l, n }'
