#!/bin/sh
# Checks under wine that an image made on one volume is copied whole onto
# another, also over an older output; and that a current directory on a full
# drive says so, and why, and leaves the older image as it was. The current
# directory is a tmpfs of its own (a roomy one, then one too small for the
# image); the input and the output lie elsewhere, reached through Z:.
# Usage: tests/windows_across_volumes.sh WINE-RUN BITS EXE INPUT
set -eu
absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
wine_run=$(absolute "$1") bits=$2 exe=$(absolute "$3") input=$(absolute "$4")
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^set(KV2PELMO_VERSION "\(.*\)")$/\1/p' "$top/CMakeLists.txt")
[ "$(id -u)" -eq 0 ] || { echo "skipped: mounting a tmpfs needs root"; exit 77; }
work=$(mktemp -d)
mkdir "$work/cwd" "$work/full" "$work/out"
# The wine server opens the files, so the mounts must be in its namespace:
# this one, not one of the script's own. The full one is half the smallest image.
mount -t tmpfs -o size=8m tmpfs "$work/cwd" 2>/dev/null ||
  { rm -rf "$work"; echo "skipped: no tmpfs can be mounted here"; exit 77; }
trap 'umount "$work/cwd"; umount "$work/full" 2>/dev/null || true; rm -rf "$work"' EXIT
mount -t tmpfs -o size=32k tmpfs "$work/full"
fail() { printf "windows_across_volumes: %s\n" "$*"; exit 1; }
cp "$input" "$work/out/fw.480"
# The image converted in its own directory, with no copy, is the one to expect.
(cd "$work/out" && "$wine_run" "$bits" "$exe" fw.480 >/dev/null) || fail "the plain run failed"
mv "$work/out/fw_MCU_00200000.fls" "$work/expected.fls"
windows=$(printf 'Z:%s' "$work/out/fw.480" | tr / '\\')
only_input_and_image() {
  [ "$(ls -A "$work/out")" = "fw.480
fw_MCU_00200000.fls" ] || fail "the output directory holds $(ls -A "$work/out")"
}
for older in none older; do
  [ "$older" = none ] || printf 'older' >"$work/out/fw_MCU_00200000.fls"
  (cd "$work/cwd" && "$wine_run" "$bits" "$exe" "$windows" >"$work/out.txt") ||
    fail "the run across volumes failed: $(cat "$work/out.txt")"
  grep -qF "Output written to: ${windows%.480}_MCU_00200000.fls" "$work/out.txt" ||
    fail "it reported otherwise: $(cat "$work/out.txt")"
  cmp "$work/expected.fls" "$work/out/fw_MCU_00200000.fls" || fail "the copy is not the image ($older)"
  [ -z "$(ls -A "$work/cwd")" ] || fail "it left $(ls -A "$work/cwd") behind"
  only_input_and_image
done
printf 'older' >"$work/out/fw_MCU_00200000.fls"
status=0
(cd "$work/full" && "$wine_run" "$bits" "$exe" "$windows" >"$work/out.txt") || status=$?
[ "$status" -eq 2 ] || fail "status $status on a full drive: $(cat "$work/out.txt")"
printf 'Kovrel to Pelmo Converter %s by Quelm\r\n\r\nError: Stream write error.\r\n%s\r\n%s\r\n%s\r\n\r\n' \
  "$version" "       The volume of the current directory is full, or your quota there is:" \
  "       remove tempdct3.tmp, which keeps what was written, and free" \
  "       space there, then run again." >"$work/expected.txt"
cmp -s "$work/out.txt" "$work/expected.txt" || fail "on a full drive it said: $(cat "$work/out.txt")"
[ "$(cat "$work/out/fw_MCU_00200000.fls")" = older ] || fail "the older image changed"
only_input_and_image
[ "$(ls -A "$work/full")" = tempdct3.tmp ] || fail "the full drive holds $(ls -A "$work/full")"
echo "windows_across_volumes: copied whole across volumes, over an older output, and a full drive said so"
