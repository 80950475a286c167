# kivpack -mf filters machine code, WAV sound (8/16-bit, mono/stereo), a 24-bit BMP and a
# table of fixed-width records; kivx extracts the archives, solid and not, encrypted and in
# volumes, into trees equal to the source; the filtered archives are smaller than the
# unfiltered ones. Under Wine all of it runs through kivpack.exe and kivx.exe.
. "$(dirname "$0")/lib.sh"

if [ "$IS_WIN32" = 1 ]; then
  [ -f "$BUILD/tools/kivx.exe" ] || fail "no $BUILD/tools/kivx.exe"
  # Once in a while a program here loses its Wine server under load ("wine client error ...
  # Connection reset by peer") before it has done anything; such a run is tried again.
  wine_retry() {
    local rc
    for _ in 1 2 3; do
      "$WINE_RUN" "$@" </dev/null >"$WORK/.kivx.out" 2>"$WORK/.kivx.err"
      rc=$?
      grep -q 'wine client error' "$WORK/.kivx.err" || return $rc
    done
    return $rc
  }
  kivpack() { wine_retry "$BUILD/tools/kivpack.exe" "$@"; }
  kivx() { wine_retry "$BUILD/tools/kivx.exe" "$@"; }
  program="$BUILD/tools/kivx.exe"
else
  [ -x "$BUILD/tools/kivx" ] || fail "no $BUILD/tools/kivx"
  kivpack() { "$BUILD/tools/kivpack" "$@" >/dev/null 2>&1; }
  kivx() { timeout 120 "$BUILD/tools/kivx" "$@" </dev/null >"$WORK/.kivx.out" 2>"$WORK/.kivx.err"; }
  program="$BUILD/tools/kivx"
fi
errors() { tr -d '\r' < "$WORK/.kivx.err"; }
command -v python3 >/dev/null || skip "no python3"

cd "$WORK" || fail "no work folder"
mkdir -p src/media src/bin src/data || fail "mkdir"
cp "$program" src/bin/ || fail "copy $program"
module="$BUILD/app/gui/kivsfx.exe"
[ -f "$module" ] && cp "$module" src/bin/
python3 - <<'EOF' || fail "making the media"
import math, random, struct
rng = random.Random(4)
def wav(name, channels, bits, frames):
    align = channels * bits // 8
    data = bytearray()
    ph = 0.0
    for i in range(frames):
        ph += 0.03 + 0.01 * math.sin(i / 2000.0)
        for c in range(channels):
            s = math.sin(ph * (c + 1)) * 0.7
            if bits == 8:
                data.append(max(0, min(255, 128 + int(s * 100) + rng.randrange(-1, 2))))
            else:
                data += struct.pack('<h', int(s * 20000) + rng.randrange(-8, 9))
    hdr = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack(
        '<IHHIIHH', 16, 1, channels, 22050, 22050 * align, align, bits) + b'data' + struct.pack('<I', len(data))
    open('src/media/' + name, 'wb').write(hdr + data)
wav('mono8.wav', 1, 8, 200000)
wav('stereo8.wav', 2, 8, 120000)
wav('mono16.wav', 1, 16, 120000)
wav('stereo16.wav', 2, 16, 90000)
w, h = 320, 240
row = (w * 3 + 3) & ~3
img = bytearray()
for y in range(h):
    for x in range(w):
        v = math.sin(x / 30.0) * math.cos(y / 20.0)
        n = rng.randrange(-2, 3)
        img += bytes([int(120 + 60 * v) + n, int(100 + 80 * v * v) + n, 90 + x * 100 // w + n])
    img += bytes(row - w * 3)
open('src/media/picture.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + len(img), 0, 0, 54) +
    struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(img), 2835, 2835, 0, 0) + img)
key, value = 1000, 500000
rec = bytearray()
for i in range(40000):
    key += 3 + rng.randrange(5)
    value += rng.randrange(-100, 101)
    rec += struct.pack('<III', key, value, 40 + rng.randrange(20))
open('src/data/table.bin', 'wb').write(rec)
EOF
printf 'plain text beside them\n' > src/readme.txt
# Documentation that the automatic choice codes with the text model: the solid archives then
# switch between filtered LZ entries and PPM entries.
mkdir -p src/docs && cat "$SRC"/README.md "$SRC"/pack/*.cpp "$SRC"/unpack/*.cpp > src/docs/manual.txt ||
  fail "making the manual"

describe() { (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s\n' \) -o \( -type d -printf 'd %P\n' \) | LC_ALL=C sort); }
same_as_source() {
  diff -r src "$1/src" >&2 || fail "$1: bytes or names differ from the source"
  diff <(describe src) <(describe "$1/src") >&2 || fail "$1: names differ from the source"
}

kivpack a -m3 -mf filtered.kiv src || fail "kivpack a -mf"
kivpack a -m3 -mf- plain.kiv src || fail "kivpack a -mf-"
kivpack a -m5 -mf -s solid.kiv src || fail "kivpack a -mf -s"
kivpack a -m3 -mf -psecret locked.kiv src || fail "kivpack a -mf -p"
kivpack a -m2 -mf -s -v 200k vol.kiv src || fail "kivpack a -mf -v"
kivpack a -m5 -mf -s -c lz solid-lz.kiv src || fail "kivpack a -mf -s -c lz"
[ "$(stat -c %s solid.kiv)" -lt "$(stat -c %s solid-lz.kiv)" ] ||
  fail "the text model did not pay beside the filters: $(stat -c %s solid.kiv) vs $(stat -c %s solid-lz.kiv)"
[ -f vol.part2.kiv ] || fail "no second volume: $(ls)"
[ "$(stat -c %s filtered.kiv)" -lt "$(stat -c %s plain.kiv)" ] ||
  fail "filters did not pay: $(stat -c %s filtered.kiv) vs $(stat -c %s plain.kiv)"

for a in filtered.kiv plain.kiv solid.kiv solid-lz.kiv vol.part1.kiv; do
  kivx x -o "out-$a" "$a" || fail "kivx x $a: exit $? $(errors)"
  same_as_source "out-$a"
  kivx t "$a" || fail "kivx t $a: exit $? $(errors)"
done
kivx x -psecret -o out-locked locked.kiv || fail "kivx x -p locked.kiv: exit $? $(errors)"
same_as_source out-locked
echo ok
