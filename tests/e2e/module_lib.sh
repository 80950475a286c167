# Installers for the module's end-to-end scripts: the module, optionally a translation block,
# and an archive made by kivpack from a small payload. Sourced after lib.sh.

# make_installer OUT [BLOCK_FILE]: payload readme.txt ("hello from the archive").
make_installer() {
  local out=$1 block=${2:-}
  local pack="$BUILD/tools/kivpack.exe"
  [ -f "$pack" ] || fail "no $pack"
  mkdir -p "$WORK/payload"
  echo "hello from the archive" >"$WORK/payload/readme.txt"
  rm -f "$WORK/payload.kiv"
  (cd "$WORK/payload" && "$WINE_RUN" "$pack" a -m3 ../payload.kiv readme.txt >/dev/null) ||
    fail "kivpack could not pack the payload"
  [ -f "$WORK/payload.kiv" ] || fail "kivpack made no archive"
  cat "$BUILD/app/gui/kivsfx.exe" ${block:+"$block"} "$WORK/payload.kiv" >"$out"
}
