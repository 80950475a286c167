# Helpers of the end-to-end scripts of the module's script commands: two small Windows
# programs (a setup stand-in that records how it was started, and a checker of shell folders
# and links), installers made from a script file and a payload folder, and silent runs.
# Sourced after lib.sh and gui_lib.sh.

PROGRAMS="$SRC/tests/e2e/programs"
BIN="$WORK/bin"

# Compiles record_run.exe and shell_check.exe into $BIN.
build_test_programs() {
  command -v i686-w64-mingw32-gcc >/dev/null || skip "needs i686-w64-mingw32-gcc"
  mkdir -p "$BIN"
  i686-w64-mingw32-gcc -O2 -Wall -Wextra -Werror "$PROGRAMS/record_run.c" -o "$BIN/record_run.exe" ||
    fail "cannot build record_run.exe"
  i686-w64-mingw32-gcc -O2 -Wall -Wextra -Werror "$PROGRAMS/shell_check.c" -o "$BIN/shell_check.exe" \
    -lole32 -luuid -lshell32 || fail "cannot build shell_check.exe"
}

# shell_check ARGS...: runs the checker; its output on stdout, Wine's chatter dropped.
shell_check() {
  "$WINE_RUN" "$BIN/shell_check.exe" "$@" 2>/dev/null | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

# make_script_installer OUT SCRIPT_TEXT PAYLOAD_DIR: the script (lines separated by \n in
# SCRIPT_TEXT, written with CR LF) as the archive comment of an archive of the payload.
make_script_installer() {
  local out=$1 text=$2 payload=$3
  local pack="$BUILD/tools/kivpack.exe" name
  [ -f "$pack" ] || fail "no $pack"
  name=$(basename "$out" .exe)
  printf '%s\n' "$text" | sed 's/$/\r/' >"$WORK/$name.script"
  rm -f "$WORK/$name.kiv"
  (cd "$payload" && "$WINE_RUN" "$pack" a -m3 -z "../$name.script" "../$name.kiv" * >/dev/null 2>&1) ||
    fail "kivpack could not pack $payload"
  [ -f "$WORK/$name.kiv" ] || fail "kivpack made no archive for $name"
  cat "$BUILD/app/gui/kivsfx.exe" "$WORK/$name.kiv" >"$out"
}

# run_module DIR INSTALLER [ARGS...]: runs an installer that shows no window, from DIR;
# its exit code goes to $rc.
run_module() {
  local dir=$1
  shift
  (cd "$dir" && exec "$WINE_RUN" "$@" 2>/dev/null) &
  win_pid=$!
  wait_exit 120 || fail "$(basename "$1") $* did not end by itself"
}

# The Unix name of a Windows path.
unix_path() {
  "$WINE_RUN" winepath -u "$1" 2>/dev/null | tr -d '\r'
}
