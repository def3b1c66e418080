#!/bin/sh
# A test case killed while it has file systems mounted, as ctest kills one at its time limit,
# leaves nothing of them: no mount that this namespace sees, no process (a FUSE daemon) that
# names its files, no loop device on its images. Each case given runs over and over, and is
# killed a second or more into that, at a moment it is caught with a mount up.
#   killed_test_leaves_no_mount.sh E2E_TESTS GTEST_FILTER...
set -u
tests=$1
shift
[ "$(id -u)" -eq 0 ] || { echo "skipped: mounting needs root"; exit 77; }
work=$(mktemp -d)
chmod 755 "$work"  # the cases' other users must reach their files

leftovers() {
  grep -F "$work" /proc/self/mountinfo | sed 's/^/mounted: /'
  pgrep -af -- "$work" | sed 's/^/running: /'
  losetup -a | grep -F "$work" | sed 's/^/loop device: /'
}
# What is left mounted is left for a person to see, not removed through.
trap '[ -n "$(leftovers)" ] || rm -rf "$work"' EXIT

failed=0
skipped=0
for filter in "$@"; do
  TMPDIR=$work "$tests" --gtest_filter="$filter" --gtest_repeat=-1 >"$work/log" 2>&1 &
  pid=$!
  caught=""
  sleep 1
  for _ in $(seq 300); do
    kill -STOP "$pid"
    if grep -qF "$work/" "/proc/$pid/mountinfo" 2>/dev/null; then caught=yes; break; fi
    kill -CONT "$pid"
    grep -q 'skipped:' "$work/log" && break
    sleep 0.1
  done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  if [ -z "$caught" ]; then
    if grep -m1 'skipped:' "$work/log"; then skipped=1; continue; fi
    echo "$filter: never caught with a mount up"; tail -5 "$work/log"; failed=1; continue
  fi
  # The kernel takes down a namespace and its loop devices a moment after its last process.
  for _ in $(seq 100); do [ -z "$(leftovers)" ] && break; sleep 0.1; done
  if [ -z "$(leftovers)" ]; then
    echo "$filter: killed with a mount up, left nothing"
  else
    echo "$filter: killed with a mount up, left:"; leftovers; failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
