#!/usr/bin/env bash
# One case of a Windows test program as scripts/suite-run.py sets it up: it reports the case's
# result from its suite's process, or, when the case did not pass there, runs it alone, and that
# run's result is the case's. A shell script, since it starts once per case.
#
#   scripts/suite-case.sh RESULTS_DIR SUITE CASE EMULATOR... -- EXE
set -uo pipefail
results=$1 suite=$2 case=$3
shift 3
emulator=()
while [ "$1" != -- ]; do
  emulator+=("$1")
  shift
done
exe=$2
full="$suite.$case"
file="$results/${full//\//%2F}.txt"
state=
if [ -f "$file" ] && ! [ "$exe" -nt "$file" ]; then
  IFS= read -r state <"$file"
  tail -n +2 "$file"
fi
rm -f "$file"
case "$state" in
  passed | skipped) exit 0 ;;
  "") ;;
  *) printf "\n%s did not pass in its suite's process; it runs again alone:\n" "$full" ;;
esac
exec "${emulator[@]}" "$exe" "--gtest_filter=$full" --gtest_also_run_disabled_tests
