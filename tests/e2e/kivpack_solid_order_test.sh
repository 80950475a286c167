# kivpack -s puts like files next to each other: folder entries first (in the scan's order),
# then files by extension, then size, then files of one name together; --scan-order keeps
# the scan's order. Either way kivx extracts the same tree: the same bytes, the files' times
# and those of the folders nothing is extracted into.
. "$(dirname "$0")/lib.sh"
need_host
kivpack() { timeout 300 "$BUILD/tools/kivpack" "$@" </dev/null >/dev/null 2>&1; }
kivx() { timeout 120 "$BUILD/tools/kivx" "$@" </dev/null; }

cd "$WORK" || fail "no work folder"
mkdir -p src/bin/plugins src/locale/de src/locale/fr src/empty src/docs || fail "mkdir"
cp "$BUILD/tools/kivx" src/bin/tool.exe || fail "copy"
head -c 3000 "$BUILD/tools/kivpack" > src/bin/plugins/small.dll
head -c 9000 "$BUILD/tools/kivpack" > src/bin/big.dll
for l in de fr; do
  sed "s/the/the-$l/g" "$SRC/README.md" > "src/locale/$l/messages.txt" || fail "making text"
done
head -c 500 "$SRC/README.md" > src/docs/a.txt
cp "$SRC/README.md" src/docs/README
find src -exec touch -d '2021-03-04 05:06:07' {} + || fail "touch"
touch -d '2022-01-01 00:00:00' src/docs/a.txt

kivpack a -s sorted.kiv src || fail "kivpack a -s: exit $?"
kivpack a -s --scan-order scanned.kiv src || fail "kivpack a -s --scan-order: exit $?"
kivx l sorted.kiv | awk '$NF ~ /^src/ { print $NF }' > sorted.txt
kivx l scanned.kiv | awk '$NF ~ /^src/ { print $NF }' > scanned.txt
cat > want.txt <<'EOF'
src
src/bin
src/bin/plugins
src/docs
src/empty
src/locale
src/locale/de
src/locale/fr
src/docs/README
src/bin/plugins/small.dll
src/bin/big.dll
src/bin/tool.exe
src/docs/a.txt
src/locale/de/messages.txt
src/locale/fr/messages.txt
EOF
# The two catalogs are of one size and one name: they stay in the scan's order.
diff want.txt sorted.txt >&2 || fail "-s: the entries are not in the order wanted"
[ "$(head -1 scanned.txt)" = src ] && grep -n . scanned.txt | grep -q '^3:src/bin/big.dll$' ||
  fail "--scan-order: the entries are not in the scan's order"

for a in sorted scanned; do
  kivx x -o "out-$a" "$a.kiv" >/dev/null || fail "kivx x $a: exit $?"
  diff -r src "out-$a/src" >&2 || fail "$a: extracted tree differs from the source"
done
for f in bin/tool.exe bin/plugins/small.dll docs/a.txt locale/fr/messages.txt empty; do
  want=$(stat -c %Y "src/$f")
  for a in sorted scanned; do
    [ "$(stat -c %Y "out-$a/src/$f")" = "$want" ] || fail "$a: $f lost its time"
  done
done
echo ok
