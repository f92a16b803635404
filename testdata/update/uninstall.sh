#!/bin/sh
# Test uninstaller. Records how it was started; in update mode it succeeds by
# removing the setup-finished marker, as the suite's uninstaller does, unless
# UPKEEPER_TEST_FAIL_UNINSTALL is set.
log="$UPKEEPER_COMMON_APPDATA/scripts.log"
echo "uninstall $*" >> "$log"
[ -n "$UPKEEPER_TEST_FAIL_UNINSTALL" ] && exit 1
rm -f "$UPKEEPER_COMMON_APPDATA/VELMORATOOL/VELMORA LUX/Status/DownloadSetupFinsh.json"
exit 0
