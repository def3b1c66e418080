#!/bin/sh
# Checks under wine what the Windows program says of a link named tempdct3.tmp that leads
# nowhere, which wine follows where Windows would open the link itself: a link in the way,
# as the Linux build says, and the link stays.
# Usage: tests/windows_links.sh WINE-RUN BITS EXE INPUT
set -eu
absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
wine_run=$(absolute "$1") bits=$2 exe=$(absolute "$3") input=$4
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^set(KV2PELMO_VERSION "\(.*\)")$/\1/p' "$top/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { printf 'windows_links: %s\n' "$*"; exit 1; }
cp "$input" "$work/fw.480"
cd "$work"
ln -s nowhere tempdct3.tmp
status=0
"$wine_run" "$bits" "$exe" fw.480 >out.txt || status=$?
[ "$status" -eq 2 ] || fail "status $status"
printf 'Kovrel to Pelmo Converter %s by Quelm\r\n\r\nError: Cannot create file tempdct3.tmp.\r\n%s\r\n%s\r\n\r\n' \
  "$version" "       A folder, a link or another thing that is no file has the name" \
  "       tempdct3.tmp: move it away, then run again." >expected
cmp -s out.txt expected || fail "it printed: $(cat out.txt)"
[ "$(readlink tempdct3.tmp)" = nowhere ] || fail "the link is gone or changed"
[ ! -e fw_MCU_00200000.fls ] || fail "an image was named"
echo "windows_links: a link named tempdct3.tmp that leads nowhere is in the way, and stays"
