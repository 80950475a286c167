# An installer starts under Wine and, in silent mode, extracts into the current folder and ends
# by itself with exit code 0.
# (The interactive start dialog is driven by module_start_dialog_test.sh.)
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/module_lib.sh"
need_win32
exe="$BUILD/app/gui/kivsfx.exe"
[ -f "$exe" ] || fail "no $exe"
file "$exe" | grep -q 'PE32 executable (GUI) Intel 80386' || fail "not a PE32 GUI program: $(file "$exe")"
make_installer "$WORK/setup.exe"
for args in "/s" "-s /x"; do
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  (cd "$WORK/out" && "$WINE_RUN" "$WORK/setup.exe" $args)
  rc=$?
  [ "$rc" = 0 ] || fail "exit code $rc for '$args'"
  grep -q "hello from the archive" "$WORK/out/readme.txt" || fail "nothing extracted for '$args'"
done
echo "ok"

# With no screen to show the start dialog on, nothing can be extracted: the module must not
# report success. A Wine prefix of its own keeps this run away from a session that has one.
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
(cd "$WORK/out" && unset DISPLAY && KIV_WINEPREFIX="$BUILD/wineprefix-nodisplay" "$WINE_RUN" "$WORK/setup.exe" /s)
rc=$?
[ "$rc" = 2 ] || fail "exit code $rc without a screen"
[ ! -e "$WORK/out/readme.txt" ] || fail "files extracted without a screen"
WINEPREFIX="$BUILD/wineprefix-nodisplay" wineserver -k 2>/dev/null
echo "ok without a screen"
