#!/bin/sh
# Checks under wine that a run whose current directory is a full drive says
# so, and why, and leaves the older image beside the input as it was: the
# current directory is a tmpfs too small for the image, reached through Z:.
# Usage: tests/windows_full_drive.sh WINE-RUN BITS EXE INPUT
set -eu
absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
wine_run=$(absolute "$1") bits=$2 exe=$(absolute "$3") input=$(absolute "$4")
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^set(KV2PELMO_VERSION "\(.*\)")$/\1/p' "$top/CMakeLists.txt")
[ "$(id -u)" -eq 0 ] || { echo "skipped: mounting a tmpfs needs root"; exit 77; }
work=$(mktemp -d)
mkdir "$work/cwd" "$work/out"
# The wine server opens the files, so the mount must be in its namespace:
# this one, not one of the script's own. Half the size of the smallest image.
mount -t tmpfs -o size=32k tmpfs "$work/cwd" 2>/dev/null ||
  { rm -rf "$work"; echo "skipped: no tmpfs can be mounted here"; exit 77; }
trap 'umount "$work/cwd"; rm -rf "$work"' EXIT
fail() { printf "windows_full_drive: %s\n" "$*"; exit 1; }
cp "$input" "$work/out/fw.480"
printf 'older' >"$work/out/fw_MCU_00200000.fls"
windows=$(printf 'Z:%s' "$work/out/fw.480" | tr / '\\')
status=0
(cd "$work/cwd" && "$wine_run" "$bits" "$exe" "$windows" >"$work/out.txt") || status=$?
[ "$status" -eq 2 ] || fail "status $status: $(cat "$work/out.txt")"
printf 'Kovrel to Pelmo Converter %s by Quelm\r\n\r\nError: Stream write error.\r\n%s\r\n%s\r\n%s\r\n\r\n' \
  "$version" "       The volume of the current directory is full, or your quota there is:" \
  "       remove tempdct3.tmp, which keeps what was written, and free" \
  "       space there, then run again." >"$work/expected.txt"
cmp -s "$work/out.txt" "$work/expected.txt" || fail "it said: $(cat "$work/out.txt")"
[ "$(cat "$work/out/fw_MCU_00200000.fls")" = older ] || fail "the older image changed"
[ "$(ls -A "$work/out")" = "fw.480
fw_MCU_00200000.fls" ] || fail "the output directory holds $(ls -A "$work/out")"
[ "$(ls -A "$work/cwd")" = tempdct3.tmp ] || fail "the full drive holds $(ls -A "$work/cwd")"
echo "windows_full_drive: a full drive is named as the reason, and the older image kept"
