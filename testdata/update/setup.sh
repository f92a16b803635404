#!/bin/sh
# Test setup program. Records how it was started; in update mode it succeeds by
# putting the main program back where version.ini names it and removing the
# uninstall-finished marker, as the suite's setup program does, unless
# UPKEEPER_TEST_FAIL_INSTALL is set.
log="$UPKEEPER_COMMON_APPDATA/scripts.log"
tool="$UPKEEPER_COMMON_APPDATA/VELMORATOOL/VELMORA LUX"
echo "install $*" >> "$log"
[ -n "$UPKEEPER_TEST_FAIL_INSTALL" ] && exit 1
program=$(sed -n 's/^executeprogram=//p' "$tool/version.ini" | head -n 1)
if [ -n "$program" ]; then
  printf '#!/bin/sh\necho "started $*" >> "$UPKEEPER_COMMON_APPDATA/scripts.log"\n' > "$program"
  chmod +x "$program"
fi
rm -f "$tool/Status/UninstallFinsh.json"
exit 0
