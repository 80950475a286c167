# kivpack and a file too large to hold in memory (160 MB, packed in pieces as it is read):
# beside small files, in a plain and a solid archive, with two workers; kivx extracts the
# tree as it was. On the host, kivpack's peak memory stays well below the file's size.
. "$(dirname "$0")/lib.sh"

if [ "$IS_WIN32" = 1 ]; then
  [ -f "$BUILD/tools/kivpack.exe" ] || fail "no $BUILD/tools/kivpack.exe"
  kivpack() { "$WINE_RUN" "$BUILD/tools/kivpack.exe" "$@" </dev/null >/dev/null 2>&1; }
  kivx() { "$WINE_RUN" "$BUILD/tools/kivx.exe" "$@" </dev/null >/dev/null 2>&1; }
else
  [ -x "$BUILD/tools/kivpack" ] || fail "no $BUILD/tools/kivpack"
  kivpack() { timeout 600 "$BUILD/tools/kivpack" "$@" </dev/null >/dev/null 2>&1; }
  kivx() { timeout 300 "$BUILD/tools/kivx" "$@" </dev/null >/dev/null 2>&1; }
fi

cd "$WORK" || fail "no work folder"
mkdir -p src/a src/z || fail "mkdir"
cp "$SRC/README.md" src/a/first.txt || fail "copy"
cp "$SRC/README.md" src/z/last.txt || fail "copy"
# Source text with stretches of noise between the copies: matches near and far, and bytes
# that do not pack.
size=$((160 << 20))
for i in $(seq 1 800); do
  cat "$SRC"/pack/*.cpp
  head -c 65536 /dev/urandom
done | head -c $size > src/large.bin
[ "$(stat -c %s src/large.bin)" = $size ] || fail "making the large file"

for c in "plain|-m1 -mt2" "solid|-m1 -mt2 -s"; do
  name=${c%%|*}
  opts=${c##*|}
  # shellcheck disable=SC2086
  kivpack a $opts "$name.kiv" src || fail "kivpack a $opts: exit $?"
  kivx x -o "out-$name" "$name.kiv" || fail "kivx x $name: exit $?"
  diff -r src "out-$name/src" >&2 || fail "$name: extracted tree differs from the source"
  rm -rf "out-$name"
done

if [ "$IS_WIN32" = 0 ] && [ -x /usr/bin/time ]; then
  /usr/bin/time -f %M -o peak.txt "$BUILD/tools/kivpack" a -m1 -mt1 peak.kiv src </dev/null >/dev/null 2>&1 ||
    fail "kivpack a -m1 -mt1: exit $?"
  peak_kb=$(tail -1 peak.txt)
  echo "kivpack peak: $((peak_kb / 1024)) MB for a file of $((size >> 20)) MB"
  [ "$peak_kb" -lt $((size / 1024 * 3 / 4)) ] || fail "kivpack took $peak_kb KB for a $size-byte file"
fi
echo ok
