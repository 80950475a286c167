# Helpers of the end-to-end scripts that show the module's windows under Wine on a virtual
# screen: one GUI script at a time, windows found by the process that owns them, keys typed
# into them, and screenshots kept in BUILD/screenshots. Sourced after lib.sh.
SHOTS="$BUILD/screenshots"

need_display() {
  [ -n "${DISPLAY:-}" ] || skip "needs a display (run under scripts/with-xvfb.sh)"
  command -v xdotool >/dev/null || skip "needs xdotool"
  command -v import >/dev/null || skip "needs ImageMagick's import"
  mkdir -p "$SHOTS"
  trap 'kill "${win_pid:-0}" 2>/dev/null; rm -rf "$WORK"' EXIT
  # One GUI script at a time on the shared screen; the lock goes with the process.
  exec 8>"$BUILD/.e2e-gui.lock"
  flock 8
  # Wine draws captions and frames itself, so that screenshots show them without a
  # window manager.
  "$WINE_RUN" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}

# The Windows name of a file under Wine's Z: drive.
winpath() {
  local p=$1
  echo "Z:${p//\//\\}"
}

# Starts a Windows program in the background; its process id (also the one that owns its
# windows) goes to $win_pid.
start_win() {
  "$WINE_RUN" "$@" &
  win_pid=$!
}

# Waits for a visible window of $win_pid with exactly this title; its id goes to $win.
wait_window() {
  local title=$1 tries=${2:-120}
  win=
  for _ in $(seq "$tries"); do
    win=$(xdotool search --onlyvisible --pid "$win_pid" --name "^$title\$" 2>/dev/null | head -1)
    [ -n "$win" ] && { sleep 0.7; return 0; }
    kill -0 "$win_pid" 2>/dev/null || return 1
    sleep 0.25
  done
  return 1
}

# Types keys into $win (xdotool key syntax: Return, Escape, alt+w, ...).
keys() {
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  sleep 0.2
  xdotool key --delay 60 "$@"
}

type_text() {
  xdotool windowfocus "$win"
  sleep 0.2
  xdotool type --delay 30 "$1"
}

shot() {
  import -window root "$SHOTS/$1.png" 2>/dev/null || echo "screenshot $1 failed" >&2
}

# Waits for $win_pid to end (at most $1 seconds); its exit code goes to $rc.
wait_exit() {
  local limit=${1:-60}
  for _ in $(seq $((limit * 4))); do
    kill -0 "$win_pid" 2>/dev/null || break
    sleep 0.25
  done
  if kill -0 "$win_pid" 2>/dev/null; then
    kill "$win_pid" 2>/dev/null
    rc=timeout
    return 1
  fi
  wait "$win_pid"
  rc=$?
}

# The geometry of $win as "width height".
window_size() {
  xdotool getwindowgeometry --shell "$win" | awk -F= '/^WIDTH/{w=$2} /^HEIGHT/{h=$2} END{print w, h}'
}
