#!/bin/sh
# Builds the demo packages: a disk image (a zip archive of the volume's top level,
# with the volume name as the archive comment) and a zip package, each holding a tiny
# application bundle "QEOverseas.app". When started, the bundle's program writes a
# marker file ($FETCHKIT_DEMO_MARKER, else $TMPDIR/qeoverseas-launched) and prints
# nothing: it shares the installer's terminal, whose output is the installer's.
#
#   make-demo-package.sh [--version X.Y.Z] [--volume NAME] <output folder>
#
# Prints the paths of the two packages it wrote: <output>/QEOverseas.dmg and
# <output>/QEOverseas.zip. Needs `zip`.
set -eu

version=1.0.0
volume="QE Overseas"
while [ $# -gt 1 ]; do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --volume) volume=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [ $# -ne 1 ]; then
  echo "usage: $0 [--version X.Y.Z] [--volume NAME] <output folder>" >&2
  exit 2
fi
command -v zip >/dev/null || { echo "$0: needs the zip program" >&2; exit 1; }

mkdir -p "$1"
out=$(cd "$1" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/demo-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

app="$stage/QEOverseas.app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources" \
  "$app/Contents/Frameworks/QEKit.framework/Versions/A"

cat >"$app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.varnel.qeoverseas</string>
	<key>CFBundleExecutable</key>
	<string>QEOverseas</string>
	<key>CFBundleName</key>
	<string>QE Overseas</string>
	<key>CFBundleShortVersionString</key>
	<string>$version</string>
</dict>
</plist>
PLIST

cat >"$app/Contents/MacOS/QEOverseas" <<'PROGRAM'
#!/bin/sh
# Leaves a marker so whoever started the application can see that it ran.
marker=${FETCHKIT_DEMO_MARKER:-${TMPDIR:-/tmp}/qeoverseas-launched}
here=$(cd "$(dirname "$0")/.." && pwd)
printf 'QE Overseas %s launched\n' "$(cat "$here/Resources/version.txt")" >"$marker"
PROGRAM
chmod 755 "$app/Contents/MacOS/QEOverseas"
printf '%s\n' "$version" >"$app/Contents/Resources/version.txt"

# A framework laid out with the usual version links, so packages carry symbolic links.
printf 'QEKit %s\n' "$version" >"$app/Contents/Frameworks/QEKit.framework/Versions/A/QEKit"
ln -s A "$app/Contents/Frameworks/QEKit.framework/Versions/Current"
ln -s Versions/Current/QEKit "$app/Contents/Frameworks/QEKit.framework/QEKit"

rm -f "$out/QEOverseas.dmg" "$out/QEOverseas.zip"
(cd "$stage" && zip -qry "$out/QEOverseas.dmg" QEOverseas.app)
printf '%s\n' "$volume" | zip -qz "$out/QEOverseas.dmg"
(cd "$stage" && zip -qry "$out/QEOverseas.zip" QEOverseas.app)

echo "$out/QEOverseas.dmg"
echo "$out/QEOverseas.zip"
