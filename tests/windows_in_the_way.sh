#!/bin/sh
# Checks under wine what the Windows program does where tempdct3.tmp is in the way: standard
# output as a Linux shell redirects it onto tempdct3.tmp is not written over; closed, nothing is
# done, as the Linux build does; a link of that name that leads nowhere, which wine follows where
# Windows would open the link itself, is in the way, as the Linux build says, and stays.
# Usage: tests/windows_in_the_way.sh WINE-RUN BITS EXE INPUT
set -eu
absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
wine_run=$(absolute "$1") bits=$2 exe=$(absolute "$3") input=$4
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^set(KV2PELMO_VERSION "\(.*\)")$/\1/p' "$top/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { printf 'windows_in_the_way: %s\n' "$*"; exit 1; }
# The refusal to create tempdct3.tmp, with its two reason lines, as the console shows it.
refusal() {
  printf 'Kovrel to Pelmo Converter %s by Quelm\r\n\r\nError: Cannot create file tempdct3.tmp.\r\n%s\r\n%s\r\n\r\n' \
    "$version" "$1" "$2" >expected
}
cp "$input" "$work/fw.480"
cd "$work"
: >tempdct3.tmp
status=0
"$wine_run" "$bits" "$exe" fw.480 >tempdct3.tmp || status=$?
[ "$status" -eq 2 ] || fail "onto tempdct3.tmp: status $status"
refusal "       tempdct3.tmp is the standard input, output or error of this run:" \
  "       writing over it would lose what is read or written there."
cmp -s tempdct3.tmp expected || fail "onto tempdct3.tmp it holds: $(od -c tempdct3.tmp | head -3)"
[ ! -e fw_MCU_00200000.fls ] || fail "onto tempdct3.tmp an image was named"
rm tempdct3.tmp
status=0
"$wine_run" "$bits" "$exe" fw.480 >&- 2>err.txt || status=$?
[ "$status" -eq 2 ] || fail "closed: status $status"
grep -q '^kv2pelmo: standard output is closed; nothing was done' err.txt || fail "closed: it said $(cat err.txt)"
[ "$(ls)" = "err.txt
expected
fw.480" ] || fail "closed: it left $(ls)"
ln -s nowhere tempdct3.tmp
status=0
"$wine_run" "$bits" "$exe" fw.480 >out.txt || status=$?
[ "$status" -eq 2 ] || fail "a link: status $status"
refusal "       A folder, a link or another thing that is no file has the name" \
  "       tempdct3.tmp: move it away, then run again."
cmp -s out.txt expected || fail "a link: it printed: $(cat out.txt)"
[ "$(readlink tempdct3.tmp)" = nowhere ] || fail "a link: it is gone or changed"
[ ! -e fw_MCU_00200000.fls ] || fail "a link: an image was named"
echo "windows_in_the_way: onto tempdct3.tmp it is refused; closed, nothing is done; a link stays"
