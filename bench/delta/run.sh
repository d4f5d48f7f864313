#!/usr/bin/env bash
# Makes a 400 MB bundle of 5,000 files and a next version in which 3 % of the files changed
# (half edited in place, a quarter added, a quarter removed), packs both as zip packages,
# and runs `fetchkit-release delta` between them and its --verify; prints one line with the
# delta's size against the full package (target <= 0.05) and the time the delta took.
#   bench/delta/run.sh <build folder>
set -euo pipefail
build=${1:?usage: run.sh <build folder>}
bench="$build/bin/delta_bench"
tool="$build/bin/fetchkit-release"
for program in "$bench" "$tool"; do
  [ -x "$program" ] || { echo "delta: $program not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/delta-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bench" make-tree "$work/v1/Bench.app" 5000 $((400 * 1000 * 1000)) 1
"$bench" next-version "$work/v1/Bench.app" "$work/v2/Bench.app" 30 2 >"$work/changes"
(cd "$work/v1" && zip -qry "$work/v1.zip" Bench.app)
(cd "$work/v2" && zip -qry "$work/v2.zip" Bench.app)

"$tool" delta --from "$work/v1.zip" --to "$work/v2.zip" -o "$work/v1-v2.delta" >"$work/made"
"$tool" delta --verify --from "$work/v1.zip" --to "$work/v2.zip" "$work/v1-v2.delta" >/dev/null ||
  { echo "delta: --verify refused the delta" >&2; exit 1; }

delta_bytes=$(stat -c %s "$work/v1-v2.delta")
package_bytes=$(stat -c %s "$work/v2.zip")
created=$(sed -n 's/^created in \([0-9.]*\) s (\([0-9.]*\) s extracting.*/\1 \2/p' "$work/made")
awk -v d="$delta_bytes" -v p="$package_bytes" -v c="$created" -v changes="$(cat "$work/changes")" \
  'BEGIN { split(c, t, " ");
  printf "delta: %.2f MB for %s; package %.1f MB; ratio %.4f (target <= 0.05); created in %.2f s (%.2f s of it extracting both packages)\n",
    d / 1e6, changes, p / 1e6, d / p, t[1], t[2] }'
