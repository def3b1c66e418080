#!/bin/sh
# Checks that every program the Windows suite runs under wine may write no file larger than the
# largest image, 32 MiB: one that writes without end (here wine's own copy of a 40 MiB file)
# stops there, and fails its test, not the machine.
# Usage: tests/windows_file_size_limit.sh WINE-RUN BITS
set -eu
absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
wine_run=$(absolute "$1") bits=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
truncate -s 40M endless.bin
"$wine_run" "$bits" cmd /c copy /b endless.bin copy.bin >/dev/null 2>&1 || true
size=$(stat -c %s copy.bin)
[ "$size" -eq 33554432 ] || { echo "windows_file_size_limit: the copy has $size bytes"; exit 1; }
echo "windows_file_size_limit: a copy of 40 MiB stopped at 32 MiB"
