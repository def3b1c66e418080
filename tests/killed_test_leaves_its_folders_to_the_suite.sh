#!/bin/sh
# A test case killed part-way, as ctest kills one at its time limit, leaves its folders only in
# the suite's folder, and the suite's removal of that folder takes them: nothing is left in the
# system's temporary folder. The case runs over and over, and is killed once a folder of its is
# there.
#   killed_test_leaves_its_folders_to_the_suite.sh E2E_TESTS GTEST_FILTER REMOVAL...
set -u
tests=$1 filter=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "killed_test_leaves_its_folders_to_the_suite: $*"; exit 1; }

TMPDIR=$work "$tests" --gtest_filter="$filter" --gtest_repeat=-1 >"$work.log" 2>&1 &
pid=$!
caught=""
for _ in $(seq 300); do
  kill -STOP "$pid"
  if [ -n "$(find "$work" -mindepth 2 -maxdepth 2 -type d)" ] ||
     [ -n "$(find "$work" -mindepth 1 -maxdepth 1 -name 'kv2pelmo-test-*')" ]; then
    caught=yes
    break
  fi
  kill -CONT "$pid"
  sleep 0.05
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
rm -f "$work.log"
[ -n "$caught" ] || fail "$filter never made a folder"
stray=$(find "$work" -mindepth 1 -maxdepth 1 ! -name 'kv2pelmo-tests-*')
[ -z "$stray" ] || fail "left outside the suite's folder: $stray"
TMPDIR=$work "$@" || fail "the suite's removal failed"
[ -z "$(ls -A "$work")" ] || fail "left after the suite's removal: $(ls -A "$work")"
echo "killed_test_leaves_its_folders_to_the_suite: the killed case's folders went with the suite's"
