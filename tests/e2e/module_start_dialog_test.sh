# The module's start dialog: it appears with the default text, Cancel before Install ends
# with 255, Install extracts into the chosen folder (made when missing) and ends with 0, a destination that cannot be entered ends with 1 after its
# message, and /s shows nothing and ends with 0.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
. "$(dirname "$0")/module_lib.sh"
need_win32
need_display
exe="$BUILD/app/gui/kivsfx.exe"
[ -f "$exe" ] || fail "no $exe"
make_installer "$WORK/setup.exe"
title="Ombrix self-extracting archive"

start_win "$WORK/setup.exe"
wait_window "$title" || fail "no start dialog"
shot module_start_dialog
keys Escape
wait_exit || fail "Cancel did not end the module"
[ "$rc" = 255 ] || fail "Cancel before Install: exit code $rc, want 255"

mkdir -p "$WORK/dest"
start_win "$WORK/setup.exe"
wait_window "$title" || fail "no start dialog"
keys End shift+Home
type_text "$(winpath "$WORK/dest/new folder")"
keys Return
wait_exit || fail "Install did not end the module"
[ "$rc" = 0 ] || fail "Install: exit code $rc, want 0"
grep -q "hello from the archive" "$WORK/dest/new folder/readme.txt" ||
  fail "nothing extracted into the new destination folder"

# A file stands where the folder should be.
touch "$WORK/dest/blocked"
start_win "$WORK/setup.exe"
wait_window "$title" || fail "no start dialog"
keys End shift+Home
type_text "$(winpath "$WORK/dest/blocked")"
keys Return
wait_window "Error" || fail "no message for a destination that cannot be entered"
shot module_destination_not_accessible
keys Return
wait_exit || fail "the module did not end after the message"
[ "$rc" = 1 ] || fail "destination not accessible: exit code $rc, want 1"

# Silent: no window; a shown dialog would wait and run into the time limit.
mkdir -p "$WORK/silent"
for args in "/s" "-s /x" "/S"; do
  (cd "$WORK/silent" && exec "$WINE_RUN" "$WORK/setup.exe" $args) &
  win_pid=$!
  wait_exit 60 || fail "'$args' did not end by itself"
  [ "$rc" = 0 ] || fail "'$args': exit code $rc, want 0"
  [ -f "$WORK/silent/readme.txt" ] || fail "'$args' extracted nothing"
  rm -f "$WORK/silent/readme.txt"
done
echo "ok"
