#!/bin/sh
# Runs a QtTest program of the Windows build under Wine and prints its log. QtTest sends its
# log to the debugger output when the process has no console of its own, which is how Wine
# starts a program whose output goes to a pipe; a log file is written whatever the console.
exe=$1
shift
log=$(mktemp /tmp/jov-qtest.XXXXXX)
wine "$exe" "$@" -o "Z:$log,txt"
rc=$?
cat "$log"
rm -f "$log"
exit $rc
