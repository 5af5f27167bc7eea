#!/usr/bin/env bash
# leak_check_test.sh: the sanitized build's leak check, with the options and suppressions the
# tests run under (LSAN_OPTIONS, ASAN_OPTIONS as ctest sets them), on a fixture that makes libc
# and the dynamic loader allocate as SDL makes them (leak_check_fixture.c): nothing of theirs is
# reported, with their frames named (where their debugging symbols are installed, libc6-dbg) and
# unnamed (symbolize=0: as where they are not), and a block the fixture itself loses is still
# reported, with its function's name where frames are named.
# Usage: leak_check_test.sh FIXTURE
set -euo pipefail
fixture=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# frames named | the fixture's argument | status | what standard error must hold ('' for nothing)
cases=(
  "1||0|"
  "0||0|"
  "1|leak|1|Direct leak of 77 byte(s)"
  "1|leak|1|in loseOwnBlock"
  "0|leak|1|Direct leak of 77 byte(s)"
)
for case in "${cases[@]}"; do
  IFS='|' read -r symbolize argument status expected <<<"$case"
  actual=0
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}symbolize=$symbolize:exitcode=1" \
    "$fixture" $argument 2>"$fixture.err" || actual=$?
  what="symbolize=$symbolize ${argument:-no leak of its own}"
  [ "$actual" = "$status" ] || fail "$what: status $actual, not $status: $(cat "$fixture.err")"
  if [ -z "$expected" ]; then
    [ ! -s "$fixture.err" ] || fail "$what: reported: $(cat "$fixture.err")"
  else
    grep -qF -- "$expected" "$fixture.err" || fail "$what: no '$expected' in: $(cat "$fixture.err")"
    # The loader's blocks stay out of the report beside the fixture's own.
    [ "$(grep -c '^Direct leak\|^Indirect leak' "$fixture.err")" = 1 ] ||
      fail "$what: more than the fixture's own block reported: $(cat "$fixture.err")"
  fi
done
rm -f "$fixture.err"
[ $failures -eq 0 ] && echo "all ${#cases[@]} cases passed"
exit $((failures > 0))
