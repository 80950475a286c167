# What FILES name in the archive: -C, a trailing separator for a folder's contents, "app/."
# and "." without "./", -x masks, @LIST files; two builds with SOURCE_DATE_EPOCH are the same
# bytes; kivx x -o makes its folder only with something to extract and reports kept files.
. "$(dirname "$0")/lib.sh"
need_host
kivpack() { "$BUILD/tools/kivpack" "$@"; }
kivx() { "$BUILD/tools/kivx" "$@"; }
cd "$WORK" || fail "no work folder"
mkdir -p src/app/bin src/app/docs
printf 'a\n' > src/app/bin/myapp.exe
printf 'b\n' > src/app/LICENSE.txt
printf 'c\n' > src/app/docs/old.tmp
printf 'd\n' > src/app/docs/guide.txt
names() { kivx l --json "$1" | python3 -c 'import json,sys; print(*(e["name"] for e in json.load(sys.stdin)["entries"]), sep=" ")'; }

while IFS='|' read -r args want; do
  rm -f t.kiv
  eval kivpack a -m0 "$args" > out.txt 2>&1 || fail "kivpack a $args: $(cat out.txt)"
  got=$(names t.kiv)
  [ "$got" = "$want" ] || fail "kivpack a $args: got '$got', want '$want'"
done <<'CASES'
t.kiv src/app|src/app src/app/LICENSE.txt src/app/bin src/app/bin/myapp.exe src/app/docs src/app/docs/guide.txt src/app/docs/old.tmp
-C src t.kiv app|app app/LICENSE.txt app/bin app/bin/myapp.exe app/docs app/docs/guide.txt app/docs/old.tmp
-C src t.kiv app/|LICENSE.txt bin bin/myapp.exe docs docs/guide.txt docs/old.tmp
-C src t.kiv app/.|LICENSE.txt bin bin/myapp.exe docs docs/guide.txt docs/old.tmp
-C src t.kiv ./app/./bin|app/bin app/bin/myapp.exe
-C src/app t.kiv .|LICENSE.txt bin bin/myapp.exe docs docs/guide.txt docs/old.tmp
-C src/app t.kiv bin/ docs/guide.txt|myapp.exe docs/guide.txt
-C src -x '*.tmp' -x bin t.kiv app/|LICENSE.txt docs docs/guide.txt
-C src -x docs t.kiv app/|LICENSE.txt bin bin/myapp.exe
-C src -x '*.TMP' t.kiv app|app app/LICENSE.txt app/bin app/bin/myapp.exe app/docs app/docs/guide.txt
CASES
printf 'app/LICENSE.txt\r\n\r\napp/docs\r\n' > list.txt
# A list: names relative to -C, blank lines passed over, CR LF line ends.
rm -f t.kiv
kivpack a -m0 -C src t.kiv @list.txt > out.txt 2>&1 || fail "@list: $(cat out.txt)"
[ "$(names t.kiv)" = "app/LICENSE.txt app/docs app/docs/guide.txt app/docs/old.tmp" ] || fail "@list: $(names t.kiv)"
kivpack a t.kiv @missing.txt 2> err.txt; [ $? = 2 ] || fail "a missing list is no error"
grep -q 'cannot read the list missing.txt' err.txt || fail "missing list: $(cat err.txt)"
kivpack a t2.kiv src/app/LICENSE.txt/ 2> err.txt; [ $? = 1 ] || fail "a file's contents: exit $?"
# Names under -C and in a list are checked where they lie, before anything is written.
printf 'app/LICENSE.txt\napp/gone.txt\n' > gone.txt
for args in "-C src t3.kiv app/gone.txt" "-C src t3.kiv @gone.txt"; do
  kivpack a $args 2> err.txt; [ $? = 2 ] || fail "kivpack a $args: a missing name is no error"
  grep -q 'cannot find src/app/gone.txt' err.txt || fail "kivpack a $args: $(cat err.txt)"
  [ ! -e t3.kiv ] || fail "kivpack a $args wrote an archive"
done

# Reproducible: a touch in between changes nothing when SOURCE_DATE_EPOCH is older.
export SOURCE_DATE_EPOCH=1700000000
kivpack a -m3 -C src r1.kiv app/ || fail "r1"
sleep 1
touch src/app/bin/myapp.exe src/app/docs
kivpack a -m3 -C src r2.kiv app/ || fail "r2"
cmp r1.kiv r2.kiv || fail "two builds with SOURCE_DATE_EPOCH differ"
kivx l --json r1.kiv | grep -q '"modified": "2023-11-1[45]T' || fail "times not clamped: $(kivx l r1.kiv)"
module="$BUILD/../win32/app/gui/kivsfx.exe"
if [ -f "$module" ]; then
  kivpack sfx --module "$module" -C src s1.exe app/ || fail "s1"
  touch src/app/LICENSE.txt
  kivpack sfx --module "$module" -C src s2.exe app/ || fail "s2"
  cmp s1.exe s2.exe || fail "two installers with SOURCE_DATE_EPOCH differ"
  python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); p=struct.unpack_from("<I",d,0x3C)[0]; sys.exit(struct.unpack_from("<I",d,p+8)[0]!=1700000000)' s1.exe ||
    fail "the module's time stamp is not SOURCE_DATE_EPOCH"
fi
unset SOURCE_DATE_EPOCH

# --image: the BMP becomes bitmap 101 (the file without its header), read back by wrestool.
if [ -f "$module" ] && command -v wrestool >/dev/null; then
  python3 - <<'PY'
import struct
w, h = 91, 279
row = (w * 3 + 3) // 4 * 4
pixels = b''.join(bytes((x * 2 % 256, y % 256, 128) * 1)[:3] for y in range(h) for x in range(w) for _ in [0])
rows = b''.join(pixels[y * w * 3:(y + 1) * w * 3] + b'\0' * (row - w * 3) for y in range(h))
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(rows), 3780, 3780, 0, 0)
open('strip.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 14 + 40 + len(rows), 0, 0, 54) + info + rows)
PY
  kivpack sfx --module "$module" --image strip.bmp img.exe src/app/LICENSE.txt || fail "--image"
  # wrestool writes a bitmap resource back as a BMP file, with the file header put back.
  wrestool -x -t 2 -n 101 img.exe > got.bmp || fail "wrestool found no bitmap 101"
  cmp strip.bmp got.bmp || fail "bitmap 101 differs from the BMP"
  printf 'BM not really' > bad.bmp
  kivpack sfx --module "$module" --image bad.bmp bad.exe src/app/LICENSE.txt 2> err.txt; [ $? = 2 ] || fail "bad bmp taken"
  [ ! -e bad.exe ] || fail "a bad BMP left an installer"
fi

# kivx x -o: no folder for nothing; kept files are reported as kept.
kivx x -o none r1.kiv '*.nothing' > out.txt 2>&1; [ $? = 1 ] || fail "no match: exit $?"
[ ! -e none ] || fail "kivx x -o made a folder for nothing"
kivx x -o new/deep r1.kiv > out.txt || fail "x -o new/deep: $(cat out.txt)"
[ -f new/deep/bin/myapp.exe ] || fail "x -o new/deep extracted nothing"
kivx x -o new/deep r1.kiv 'bin/*' > out.txt 2> err.txt; [ $? -le 1 ] || fail "second x: exit $?"
grep -q '^Kept bin/myapp.exe$' out.txt || fail "kept file: $(cat out.txt)"
grep -q '^Extracting bin/myapp.exe' out.txt && fail "a kept file reported as extracted: $(cat out.txt)"
grep -q 'exists and is kept' err.txt || fail "no note about the kept file: $(cat err.txt)"
echo "kivpack paths: all passed"
