#!/bin/sh
# Test uninstaller. Records how it was started; in update mode it succeeds by
# removing the installed main program from its folder (named by "_?=<folder>")
# and the setup-finished marker, as the suite's uninstaller does, unless
# UPKEEPER_TEST_FAIL_UNINSTALL is set. With UPKEEPER_TEST_UNINSTALL_HOLD set to
# a file name it first waits (10 s at most) until that file exists.
log="$UPKEEPER_COMMON_APPDATA/scripts.log"
echo "uninstall $*" >> "$log"
if [ -n "$UPKEEPER_TEST_UNINSTALL_HOLD" ]; then
  waited=0
  while [ ! -e "$UPKEEPER_TEST_UNINSTALL_HOLD" ] && [ $waited -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
fi
[ -n "$UPKEEPER_TEST_FAIL_UNINSTALL" ] && exit 1
folder="${2#_?=}"
rm -f "$folder/Slicer.exe"
rm -f "$UPKEEPER_COMMON_APPDATA/VELMORATOOL/VELMORA LUX/Status/DownloadSetupFinsh.json"
exit 0
