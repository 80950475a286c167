# The script commands of installers that show no window: Path with a variable and under
# Program Files, Silent=1, Overwrite=2, Setup with the module's own switches passed on,
# Presetup before Delete (masks, folders), TempMode in a folder the module makes and removes
# after waiting for the setup program, and shortcuts read back through the shell link object.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
. "$(dirname "$0")/script_lib.sh"
need_win32
[ -n "${DISPLAY:-}" ] || skip "needs a display (run under scripts/with-xvfb.sh)"
[ -f "$BUILD/app/gui/kivsfx.exe" ] || fail "no kivsfx.exe"
build_test_programs

mkdir -p "$WORK/payload/bin" "$WORK/dest" "$WORK/run"
echo "hello from the archive" >"$WORK/payload/readme.txt"
cp "$BIN/record_run.exe" "$WORK/payload/record_run.exe"
cp "$BIN/record_run.exe" "$WORK/payload/kiv_e2e_app.exe"
cp "$BIN/record_run.exe" "$WORK/payload/bin/tool.exe"
export KIV_DEST KIV_BIN KIV_RECORD
KIV_DEST=$(winpath "$WORK/dest")
KIV_BIN=$(winpath "$BIN")
KIV_RECORD=$(winpath "$WORK/record.txt")
record() { tr -d '\r' 2>/dev/null <"$WORK/record.txt"; }
# A Setup program outside temporary mode is not waited for: its record comes when it comes.
wait_record() {
  for _ in $(seq 80); do
    record | grep -qxF end && return 0
    sleep 0.25
  done
  fail "the setup program left no record"
}

# --- Path, Silent=1, Overwrite=2, Setup with the switches of the module ---
make_script_installer "$WORK/app.exe" "This installer puts the tools in place.
Path=%KIV_DEST%\\app
Silent=1
Overwrite=2
Setup=record_run.exe -x" "$WORK/payload"
mkdir -p "$WORK/dest/app"
echo "kept" >"$WORK/dest/app/readme.txt"
rm -f "$WORK/record.txt"
run_module "$WORK/run" "$WORK/app.exe" /s
[ "$rc" = 0 ] || fail "Silent=1 installer with /s: exit code $rc"
wait_record
[ -f "$WORK/dest/app/record_run.exe" ] || fail "nothing extracted into the Path folder"
grep -q "^kept$" "$WORK/dest/app/readme.txt" || fail "Overwrite=2 replaced an existing file"
record | grep -qxF "line=\"$KIV_DEST\\app\\record_run.exe\" -x /s" ||
  fail "Setup did not get its parameters and the module's /s: $(record)"
record | grep -qxF "cwd=$KIV_DEST\\app" || fail "Setup did not run in the destination: $(record)"
record | grep -qxF "sfxname=$(winpath "$WORK/app.exe")" || fail "sfxname not set for Setup: $(record)"
rm -f "$WORK/record.txt"
run_module "$WORK/run" "$WORK/app.exe"
[ "$rc" = 0 ] || fail "Silent=1 installer without switches: exit code $rc"
wait_record
record | grep -qxF "line=\"$KIV_DEST\\app\\record_run.exe\" -x" ||
  fail "Setup got switches the module was not given: $(record)"

# --- A relative Path goes under the system's Program Files folder ---
make_script_installer "$WORK/pf.exe" "Path=Kiv E2E Vendor\\Tool
Silent=1" "$WORK/payload"
run_module "$WORK/run" "$WORK/pf.exe"
[ "$rc" = 0 ] || fail "relative Path installer: exit code $rc"
pf_unix=$(unix_path 'C:\Program Files\Kiv E2E Vendor')
[ -f "$pf_unix/Tool/readme.txt" ] || fail "a relative Path did not go under Program Files ($pf_unix)"
rm -rf "$pf_unix"

# --- Presetup before Delete; Delete with masks and a folder; a missing Presetup ---
make_script_installer "$WORK/pre.exe" "Path=%KIV_DEST%\\pre
Silent=1
Presetup=no_such_prep
Presetup=%KIV_BIN%\\record_run.exe make=presetup.log
Delete=*.log
Delete=oldfolder" "$WORK/payload"
mkdir -p "$WORK/dest/pre/oldfolder"
echo x >"$WORK/dest/pre/old.log"
echo x >"$WORK/dest/pre/keep.txt"
echo x >"$WORK/dest/pre/oldfolder/inner.txt"
rm -f "$WORK/record.txt"
run_module "$WORK/run" "$WORK/pre.exe"
[ "$rc" = 0 ] || fail "Presetup installer: exit code $rc"
record | grep -qxF "cwd=$KIV_DEST\\pre" || fail "Presetup did not run in the destination: $(record)"
record | grep -qxF "has_readme=0" || fail "Presetup ran after the extraction: $(record)"
record | grep -qxF "end" || fail "Presetup was not waited for: $(record)"
[ ! -e "$WORK/dest/pre/presetup.log" ] || fail "Delete ran before Presetup (its file is still there)"
[ ! -e "$WORK/dest/pre/old.log" ] || fail "Delete=*.log left old.log"
[ ! -e "$WORK/dest/pre/oldfolder" ] || fail "Delete=oldfolder left the folder"
[ -f "$WORK/dest/pre/keep.txt" ] || fail "Delete removed a file it did not match"
[ -f "$WORK/dest/pre/readme.txt" ] || fail "nothing extracted after Presetup and Delete"

# --- TempMode: a folder of the module's own making, waited for, then removed ---
temp=$(shell_check temp) || fail "no temporary path"
temp_unix=$(unix_path "$temp")
[ -d "$temp_unix" ] || fail "temporary path $temp not found as $temp_unix"
# KivSFX names someone else made (a folder with a planted file, and a file) are passed over.
n=0
while [ -e "$temp_unix/KivSFX$n" ]; do n=$((n + 1)); done
mkdir "$temp_unix/KivSFX$n"
echo planted >"$temp_unix/KivSFX$n/readme.txt"
echo planted >"$temp_unix/KivSFX$((n + 1))"
planted_folder="$temp_unix/KivSFX$n"
planted_file="$temp_unix/KivSFX$((n + 1))"
make_script_installer "$WORK/temp.exe" "TempMode=Install now?,Kiv Temp
Setup=record_run.exe sleep=1500" "$WORK/payload"
rm -f "$WORK/record.txt"
run_module "$WORK/run" "$WORK/temp.exe" /s
[ "$rc" = 0 ] || fail "TempMode installer: exit code $rc"
used=$(record | sed -n 's/^cwd=//p')
case "$used" in
"$temp"KivSFX*) ;;
*) fail "TempMode did not extract under the temporary path: $(record)" ;;
esac
[ "${used#"$temp"KivSFX}" -gt $((n + 1)) ] || fail "TempMode used someone else's folder $used"
record | grep -qxF "has_readme=1" || fail "the setup program did not find the files: $(record)"
record | grep -qxF "end" || fail "the module did not wait for the setup program: $(record)"
shell_check exists "$used" && fail "the temporary folder $used was not removed"
[ -f "$planted_folder/readme.txt" ] && [ -f "$planted_file" ] || fail "someone else's KivSFX names were touched"
rm -rf "$planted_folder" "$planted_file"

# --- Shortcuts on the desktop, in the programs menu (subfolder) and in the startup folder ---
desktop=$(shell_check folder 16) || fail "no desktop folder"
programs=$(shell_check folder 2) || fail "no programs folder"
startup=$(shell_check folder 7) || fail "no startup folder"
make_script_installer "$WORK/links.exe" "Path=%KIV_DEST%\\links
Silent=1
Shortcut=D,kiv_e2e_app.exe
Shortcut=P,bin\\tool.exe,Kiv E2E Tools,Start the tool,Kiv E2E Tool
Shortcut=t,kiv_e2e_app.exe -debug,,,Kiv E2E Startup" "$WORK/payload"
run_module "$WORK/run" "$WORK/links.exe"
[ "$rc" = 0 ] || fail "Shortcut installer: exit code $rc"
d="$KIV_DEST\\links"
check_link() {
  local link=$1 want=$2 got
  got=$(shell_check link "$link") || fail "no link $link"
  [ "$got" = "$want" ] || fail "link $link: got [$got], want [$want]"
  shell_check remove "$link"
}
check_link "$desktop\\kiv_e2e_app.exe.lnk" "$d\\kiv_e2e_app.exe||$d|"
check_link "$programs\\Kiv E2E Tools\\Kiv E2E Tool.lnk" "$d\\bin\\tool.exe||$d\\bin|Start the tool"
shell_check remove "$programs\\Kiv E2E Tools"
check_link "$startup\\Kiv E2E Startup.lnk" "$d\\kiv_e2e_app.exe|-debug|$d|"
echo "ok"
