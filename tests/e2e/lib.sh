# Shared helpers of the end-to-end scripts. Each script is called by CTest as
#   script BUILD_DIR SOURCE_DIR IS_WIN32(0|1)
# and exits 0 (pass), 77 (skipped on this build) or anything else (fail).
set -u
BUILD=$1
SRC=$2
IS_WIN32=$3
WINE_RUN="$SRC/scripts/wine-run.sh"
# Wine prefix: scripts/wine-run.sh makes build/wineprefix on first use (or $KIV_WINEPREFIX).
WORK=$(mktemp -d "$BUILD/e2e.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ] && command -v import >/dev/null; then
    shot="$BUILD/e2e-failure-$(basename "$0" .sh)-$(date +%s).png"
    import -window root "$shot" 2>/dev/null && echo "screenshot: $shot" >&2
  fi
  exit 1
}
skip() { echo "SKIP: $*"; exit 77; }
need_win32() { [ "$IS_WIN32" = 1 ] || skip "needs the win32 build"; }
need_host() { [ "$IS_WIN32" = 0 ] || skip "needs the host build"; }

# Runs a Windows program and stores its exit code in $rc.
run_win() {
  "$WINE_RUN" "$@"
  rc=$?
}
