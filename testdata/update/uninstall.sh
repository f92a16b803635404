#!/bin/sh
# Test uninstaller. Records how it was started; in update mode it succeeds by
# removing the installed main program from its folder (named by "_?=<folder>")
# and the setup-finished marker, as the suite's uninstaller does, unless
# UPKEEPER_TEST_FAIL_UNINSTALL is set. With UPKEEPER_TEST_UNINSTALL_HOLD set to
# a file name it first waits (10 s at most) until that file exists. With
# UPKEEPER_TEST_UNINSTALL_SELF set it removes itself too, between the program
# and the marker, as real uninstallers do; UPKEEPER_TEST_UNINSTALL_STOP_AFTER=n
# makes it end, as if killed, after the first n of those removals.
log="$UPKEEPER_COMMON_APPDATA/scripts.log"
echo "uninstall $*" >> "$log"
if [ -n "$UPKEEPER_TEST_UNINSTALL_HOLD" ]; then
  waited=0
  while [ ! -e "$UPKEEPER_TEST_UNINSTALL_HOLD" ] && [ $waited -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
fi
# With UPKEEPER_TEST_UNINSTALL_PROMPT set it first asks, as some uninstallers
# do, and reads the answer from its standard input.
if [ -n "$UPKEEPER_TEST_UNINSTALL_PROMPT" ]; then
  printf 'Remove the installed version? [y/N] '
  read answer
fi
[ -n "$UPKEEPER_TEST_FAIL_UNINSTALL" ] && exit 1
stop="${UPKEEPER_TEST_UNINSTALL_STOP_AFTER:-3}"
folder="${2#_?=}"
[ "$stop" -ge 1 ] || exit 137
rm -f "$folder/Slicer.exe"
[ "$stop" -ge 2 ] || exit 137
[ -n "$UPKEEPER_TEST_UNINSTALL_SELF" ] && rm -f "$0"
[ "$stop" -ge 3 ] || exit 137
rm -f "$UPKEEPER_COMMON_APPDATA/VELMORATOOL/VELMORA LUX/Status/DownloadSetupFinsh.json"
exit 0
