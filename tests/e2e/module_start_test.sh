# The module starts under Wine and, in silent mode, ends by itself with the error state's code.
# (The interactive start dialog is driven by module_start_dialog_test.sh.)
. "$(dirname "$0")/lib.sh"
need_win32
exe="$BUILD/app/gui/kivsfx.exe"
[ -f "$exe" ] || fail "no $exe"
file "$exe" | grep -q 'PE32 executable (GUI) Intel 80386' || fail "not a PE32 GUI program: $(file "$exe")"
cp "$exe" "$WORK/setup.exe"
for args in "/s" "-s /x"; do
  run_win "$WORK/setup.exe" $args
  [ "$rc" = 0 ] || fail "exit code $rc for '$args'"
done
echo "ok"
