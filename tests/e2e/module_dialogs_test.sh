# Screenshots of every dialog of the module: the Windows-side dialog tests hold each dialog
# while a picture of the screen is taken (BUILD/screenshots/dialog-*.png), and must pass.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
need_win32
need_display
prog="$BUILD/tests/module_dialogs_test.exe"
[ -f "$prog" ] || fail "no $prog"
drop="$WORK/shots"
mkdir -p "$drop"
rm -f "$SHOTS"/dialog-*.png

KIV_SHOT_DIR="$drop" start_win "$prog"
deadline=$((SECONDS + 300))
while kill -0 "$win_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
  for ready in "$drop"/*.ready; do
    [ -e "$ready" ] || continue
    name=$(basename "$ready" .ready)
    shot "dialog-$name"
    mv "$ready" "$drop/$name.done"
  done
  sleep 0.1
done
wait_exit 5 || fail "the dialog tests did not end"
[ "$rc" = 0 ] || fail "the dialog tests failed ($rc)"
count=$(ls "$SHOTS"/dialog-*.png 2>/dev/null | wc -l)
[ "$count" -ge 14 ] || fail "only $count screenshots"
echo "ok: $count screenshots in $SHOTS"
