#!/usr/bin/env bash
# ctest runs every test program through this (see tests/CMakeLists.txt):
#   run_test_program.sh <log-dir> <name> <test_launcher.exe> <test.exe> [arguments...]
# The program's own output is passed on unchanged. When it ends without GoogleTest's closing summary (a
# crash, a start that failed, an exit from the middle of a test), this says what Wine saw: the full Windows
# exit code (from the launcher, since Wine hands us only its low byte) and the program's stderr, which carries
# Wine's messages about process creation, DLL loading and errors. A failure that leaves no trace cannot be
# mended, and these channels cost nothing while nothing goes wrong: their lines stay in a file.
set -u
logdir=$1 name=$2 launcher=$3 exe=$4
shift 4
mkdir -p "$logdir"
out="$logdir/$name.stdout.log" err="$logdir/$name.stderr.log"
channels=${SMS_TEST_WINEDEBUG:--all,err+all,+process,+loaddll}
# Drive Z: is the Linux root in every Wine prefix; the launcher hands the path to CreateProcess as it is.
winexe="Z:${exe//\//\\}"
# Files, not a pipe: a process the test leaves behind must not keep ctest waiting for an end of file.
WINEDEBUG=$channels wine "$launcher" "$winexe" "$@" </dev/null >"$out" 2>"$err"
status=$?
cat "$out"
wine_line='^[0-9a-f]{4}(:[0-9a-f]{4})?:(trace|warn|fixme|err):'
if grep -qE '^\[==========\] [0-9]+ tests? from [0-9]+ test (suites?|cases?) ran' "$out"; then
  # GoogleTest ran to its end and said what failed, if anything: its stderr is shown as it always was,
  # without the lines of the Wine channels turned on here.
  grep -vE "$wine_line" "$err" >&2
  exit "$status"
fi
echo "*** $name ended without GoogleTest's summary: exit status $status"
grep '^test_launcher:' "$err" ||
  echo "*** the launcher wrote no exit code: Wine did not run it to its end either"
echo "*** its stderr with WINEDEBUG=$channels (all of it in $err):"
lines=$(wc -l <"$err")
if [ "$lines" -le 400 ]; then
  cat "$err"
else
  head -n 150 "$err"
  echo "*** ... $((lines - 400)) lines left out ..."
  tail -n 250 "$err"
fi
# A program that quit early with status 0 has not passed.
[ "$status" -eq 0 ] && status=1
exit "$status"
