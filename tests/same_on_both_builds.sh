#!/bin/sh
# Converts the example pair with the Linux and a Windows build and checks
# that both print the same text (the console's CRLF aside), end with the same
# status and write the same bytes; then that --verify says the same of that
# image and of a copy with a byte changed.
# Usage: tests/same_on_both_builds.sh [win32|win64]   (default win32)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-win32}
case $preset in
  win32) bits=32 ;;
  win64) bits=64 ;;
  *) echo "same_on_both_builds: no Windows build $preset" >&2; exit 2 ;;
esac
linux=$top/build/default/kv2pelmo
windows=$top/build/$preset/kv2pelmo.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for side in linux windows; do
  mkdir "$work/$side"
  cp "$top/examples/npm5nx03.480" "$top/examples/npm5nx03.48g" "$work/$side/"
done
on_linux() { "$linux" "$@"; }
on_windows() { "$top/cmake/wine-run" "$bits" "$windows" "$@"; }
# Runs the program of side in its folder with the arguments; what it printed goes to NAME.txt
# without CRs, its status to NAME.status.
run() {  # side NAME ARGS...
  side=$1 name=$2
  shift 2
  (cd "$work/$side" && status=0 && { "on_$side" "$@" > crlf.txt || status=$?; } &&
   echo "$status" > "$name.status" && tr -d '\r' < crlf.txt > "$name.txt" && rm crlf.txt)
}
for side in linux windows; do
  run "$side" convert npm5nx03.480 npm5nx03.48g
  cp "$work/$side/npm5nx03_MCU_00200000.fls" "$work/$side/changed.fls"
  printf 'X' | dd of="$work/$side/changed.fls" bs=1 seek=4096 conv=notrunc 2>/dev/null
  run "$side" verify --verify npm5nx03_MCU_00200000.fls npm5nx03.480 npm5nx03.48g
  run "$side" differs --verify changed.fls npm5nx03.480 npm5nx03.48g
done
for file in convert.txt convert.status npm5nx03_MCU_00200000.fls verify.txt verify.status \
  differs.txt differs.status; do
  cmp "$work/linux/$file" "$work/windows/$file"
done
[ "$(cat "$work/linux/differs.status")" = 3 ] || { echo "same_on_both_builds: a changed byte was not found" >&2; exit 1; }
echo "Linux and $preset builds agree: $(grep Output "$work/linux/convert.txt"); $(grep matches "$work/linux/verify.txt")"
