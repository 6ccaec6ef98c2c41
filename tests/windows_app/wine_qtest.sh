#!/bin/sh
# Runs a QtTest program of the Windows build under Wine and prints its log. QtTest sends its
# log to the debugger output when the process has no console of its own, which is how Wine
# starts a program whose output goes to a pipe; a log file is written whatever the console.
#
# Wine's own output goes to a file too: the first program of a prefix starts wineserver and the
# prefix's service processes, which inherit the program's output and outlive it. Had they the
# pipe of ctest, ctest would wait for them to end before it counted the test as ended.
exe=$1
shift
# Wine keeps the QT_ variables of the build machine away from Windows programs (they are for
# its own Qt); a variable named WINEQT_x reaches them as QT_x.
for var in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
    eval "export WINE$var=\"\$$var\""
done
log=$(mktemp /tmp/jov-qtest.XXXXXX)
wine "$exe" "$@" -o "Z:$log,txt" </dev/null >"$log.wine" 2>&1
rc=$?
cat "$log"
# What Wine itself said, when the test failed or printed nothing.
if [ $rc -ne 0 ] || [ ! -s "$log" ]; then
    cat "$log.wine"
fi
rm -f "$log" "$log.wine"
exit $rc
