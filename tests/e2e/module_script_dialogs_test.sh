# The script commands that show themselves: Title, Text and License (Accept extracts into the
# script's Path, Decline ends with 255 and extracts nothing), Silent=2 (shown, starts by
# itself), the TempMode question (No ends with 255 and leaves no folder; Yes installs in a
# temporary folder), and SavePath (the folder chosen in the first run is proposed in the
# second). Screenshots of the licence and start dialogs go to BUILD/screenshots.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
. "$(dirname "$0")/script_lib.sh"
need_win32
need_display
[ -f "$BUILD/app/gui/kivsfx.exe" ] || fail "no kivsfx.exe"
build_test_programs

mkdir -p "$WORK/payload" "$WORK/dest" "$WORK/run"
echo "hello from the archive" >"$WORK/payload/readme.txt"
cp "$BIN/record_run.exe" "$WORK/payload/record_run.exe"
export KIV_DEST KIV_RECORD
KIV_DEST=$(winpath "$WORK/dest")
KIV_RECORD=$(winpath "$WORK/record.txt")
record() { tr -d '\r' 2>/dev/null <"$WORK/record.txt"; }

# --- Title, Text and License ---
make_script_installer "$WORK/lic.exe" "Path=%KIV_DEST%\\lic
Title=Kiv Script Setup
Text=Welcome to the tools.
Text
{
Second   paragraph, line one
line two
}
License=Kiv Terms
{
<p>You may use these tools.</p>
<p>You may <b>not</b> sell them.</p>
}" "$WORK/payload"

start_win "$WORK/lic.exe"
wait_window "Kiv Terms" || fail "no licence dialog with the License caption"
shot module_script_license
keys Escape
wait_exit || fail "Decline did not end the module"
[ "$rc" = 255 ] || fail "Decline: exit code $rc, want 255"
[ ! -e "$WORK/dest/lic" ] || fail "Decline extracted something"

(cd "$WORK/run" && exec "$WINE_RUN" "$WORK/lic.exe") &
win_pid=$!
wait_window "Kiv Terms" || fail "no licence dialog"
keys Return
wait_window "Kiv Script Setup" || fail "no start dialog with the Title caption after Accept"
shot module_script_start_text
keys Return
wait_exit || fail "Install did not end the module"
[ "$rc" = 0 ] || fail "Accept and Install: exit code $rc"
grep -q "hello from the archive" "$WORK/dest/lic/readme.txt" || fail "nothing extracted into Path"
[ ! -e "$WORK/run/readme.txt" ] || fail "extracted into the current folder instead of Path"

# --- Silent=2: shown, with the installation started by itself ---
make_script_installer "$WORK/two.exe" "Silent=2
Path=%KIV_DEST%\\two
Title=Kiv Silent Two" "$WORK/payload"
start_win "$WORK/two.exe"
wait_window "Kiv Silent Two" 40 || true  # it may already be gone again
wait_exit || fail "Silent=2 did not end by itself"
[ "$rc" = 0 ] || fail "Silent=2: exit code $rc"
[ -f "$WORK/dest/two/readme.txt" ] || fail "Silent=2 extracted nothing"

# --- The TempMode question ---
temp_unix=$(unix_path "$(shell_check temp)")
[ -d "$temp_unix" ] || fail "no temporary folder"
folders() { find "$temp_unix" -maxdepth 1 -name 'KivSFX*' | sort; }
before=$(folders)
make_script_installer "$WORK/temp.exe" "TempMode=Install the tools now?\\nThey run from a temporary folder.,Kiv Temp Question
Setup=record_run.exe" "$WORK/payload"
rm -f "$WORK/record.txt"
start_win "$WORK/temp.exe"
wait_window "Kiv Temp Question" || fail "no TempMode question"
shot module_script_temp_question
keys n
wait_exit || fail "No did not end the module"
[ "$rc" = 255 ] || fail "TempMode question answered No: exit code $rc, want 255"
[ "$(folders)" = "$before" ] || fail "a declined TempMode left a folder: $(folders)"
[ ! -e "$WORK/record.txt" ] || fail "the setup program ran after No"

start_win "$WORK/temp.exe"
wait_window "Kiv Temp Question" || fail "no TempMode question"
keys y
wait_exit || fail "the TempMode installation did not end by itself"
[ "$rc" = 0 ] || fail "TempMode question answered Yes: exit code $rc"
record | grep -qxF "has_readme=1" || fail "the setup program did not run in the extracted folder: $(record)"
[ "$(folders)" = "$before" ] || fail "the temporary folder was not removed: $(folders)"

# --- SavePath: the folder chosen in the first run is proposed in the second ---
make_script_installer "$WORK/save.exe" "SavePath
Path=%KIV_DEST%\\proposed
Title=Kiv Save Path" "$WORK/payload"
value_name=$(printf '%s' "$KIV_DEST\\proposed" | tr ':\\/' '%%%')
"$WINE_RUN" reg delete 'HKCU\Software\Ombrix SFX' /v "$value_name" /f >/dev/null 2>&1
start_win "$WORK/save.exe"
wait_window "Kiv Save Path" || fail "no start dialog"
keys End shift+Home
type_text "$KIV_DEST\\chosen"
keys Return
wait_exit || fail "Install did not end the module"
[ "$rc" = 0 ] || fail "SavePath first run: exit code $rc"
[ -f "$WORK/dest/chosen/readme.txt" ] || fail "the first run did not extract into the chosen folder"
"$WINE_RUN" reg query 'HKCU\Software\Ombrix SFX' /v "$value_name" 2>/dev/null | tr -d '\r' |
  grep -qF "$KIV_DEST\\chosen" || fail "the chosen folder was not remembered under $value_name"
rm -rf "$WORK/dest/chosen"  # no replace prompt in the second run
run_module "$WORK/run" "$WORK/save.exe" /s
[ "$rc" = 0 ] || fail "SavePath second run: exit code $rc"
[ -f "$WORK/dest/chosen/readme.txt" ] || fail "the second run did not use the remembered folder"
[ ! -e "$WORK/dest/proposed" ] || fail "the second run used the script's Path"
"$WINE_RUN" reg delete 'HKCU\Software\Ombrix SFX' /v "$value_name" /f >/dev/null 2>&1
echo "ok"
