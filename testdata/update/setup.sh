#!/bin/sh
# Test setup program. Records how it was started; in update mode it succeeds by
# removing the uninstall-finished marker, as the suite's setup program does,
# unless UPKEEPER_TEST_FAIL_INSTALL is set.
log="$UPKEEPER_COMMON_APPDATA/scripts.log"
echo "install $*" >> "$log"
[ -n "$UPKEEPER_TEST_FAIL_INSTALL" ] && exit 1
rm -f "$UPKEEPER_COMMON_APPDATA/VELMORATOOL/VELMORA LUX/Status/UninstallFinsh.json"
exit 0
