# kivpack makes archives (stored, compressed, solid, both volume namings, comment, Unicode
# names, an installer with a translation table) and kivx l lists them. In the win32 build the
# same runs through kivpack.exe and kivx.exe under Wine, and when the host tools are built
# too, the host kivx must list every archive as kivx.exe does, byte for byte but for the
# separator in names (each shows its own system's).
. "$(dirname "$0")/lib.sh"

if [ "$IS_WIN32" = 1 ]; then
  ext=.exe
  S='\\'  # the separator in names, as a grep -E pattern
  [ -f "$BUILD/tools/kivx.exe" ] || fail "no $BUILD/tools/kivx.exe"
  kivpack() { "$WINE_RUN" "$BUILD/tools/kivpack.exe" "$@"; }
  kivx() {
    "$WINE_RUN" "$BUILD/tools/kivx.exe" "$@" > "$WORK/.kivx.out" 2>/dev/null
    local rc=$?
    tr -d '\r' < "$WORK/.kivx.out"
    return $rc
  }
else
  [ -x "$BUILD/tools/kivx" ] || fail "no $BUILD/tools/kivx"
  kivpack() { "$BUILD/tools/kivpack" "$@"; }
  kivx() { "$BUILD/tools/kivx" "$@" 2>/dev/null; }
  S=/
fi

cd "$WORK" || fail "no work folder"
mkdir -p src/sub "src/Über" || fail "mkdir"
printf 'hello world\n' > src/a.txt
seq 1 30000 > src/sub/seq.txt
head -c 70000 /dev/urandom > src/sub/rand.bin
printf 'x\n' > "src/Über/жизнь.txt"
: > src/empty
printf 'Title=Demo\r\nSilent=1\r\n' > comment.txt
find src -exec touch -d '2021-03-04 05:06:07' {} +

expect() {  # expect LISTING PATTERN...: every pattern is a line of the listing (grep -x -E)
  local listing=$1; shift
  for p in "$@"; do
    grep -q -x -E -- "$p" "$listing" || { cat "$listing" >&2; fail "$listing: no line matching $p"; }
  done
}
T='2021-03-04 05:06:07'

kivpack a -m0 -z comment.txt stored.kiv src || fail "kivpack a -m0: $?"
kivx l stored.kiv > stored.txt; rc=$?
[ $rc = 0 ] || fail "kivx l stored.kiv: exit $rc"
expect stored.txt 'Archive: stored.kiv' 'Flags: comment' \
  " +0 +0  $T  00000010  m0  D-----  src" \
  " +12 +12  $T  000000(20|21)  m0  ------  src${S}a.txt" \
  " +0 +0  $T  000000(20|21)  m0  ------  src${S}empty" \
  " +168894 +168894  $T  000000(20|21)  m0  ------  src${S}sub${S}seq.txt" \
  " +2 +2  $T  000000(20|21)  m0  ------  src${S}Über${S}жизнь.txt" \
  " +238908 +238908  5 files, 3 folders"

# Solid: the small files and the noise go stored (packing would not make them smaller), so
# the chain starts at seq.txt, and more.txt goes on from it.
seq 2 30001 > more.txt
touch -d "$T" more.txt
kivpack a -m3 -s solid.kiv src more.txt || fail "kivpack a -m3 -s: $?"
kivx l solid.kiv > solid.txt || fail "kivx l solid.kiv"
expect solid.txt 'Flags: solid' " +168894 +[0-9]+  $T  000000(20|21)  m3  ------  src${S}sub${S}seq.txt" \
  " +168898 +[0-9]+  $T  000000(20|21)  m3  -S----  more.txt" \
  " +70000 +70000  $T  000000(20|21)  m0  ------  src${S}sub${S}rand.bin"
packed=$(grep -E 'seq\.txt$' solid.txt | awk '{print $2}')
[ "$packed" -lt 100000 ] || fail "seq.txt packed to $packed bytes"
packed=$(grep -E 'more\.txt$' solid.txt | awk '{print $2}')
[ "$packed" -lt 1000 ] || fail "more.txt packed to $packed bytes: it does not go on from seq.txt"

kivpack a -m0 -v 30k vol.kiv src || fail "kivpack a -v: $?"
[ -f vol.part1.kiv ] && [ -f vol.part3.kiv ] || fail "volumes: $(ls)"
kivx l vol.part1.kiv > vol.txt || fail "kivx l vol.part1.kiv"
expect vol.txt 'Flags: volume' " +70000 +70000  $T  000000(20|21)  m0  ------  src${S}sub${S}rand.bin" \
  " +238908 +238908  5 files, 3 folders"

kivpack a -m1 -ve -v 40000 old.kiv src || fail "kivpack a -ve: $?"
[ -f old.kiv ] && [ -f old.k00 ] || fail "old-style volumes: $(ls)"
kivx l old.kiv > old.txt || fail "kivx l old.kiv"
expect old.txt " +238908 +[0-9]+  5 files, 3 folders"

module="$BUILD/app/gui/kivsfx.exe"
if [ ! -f "$module" ]; then head -c 5000 /dev/zero | tr '\0' 'M' > module.bin; module=module.bin; fi
cp "$module" module.exe
printf '28968711="Schliessen"\r\n' > table.txt
kivpack sfx module.exe stored.kiv setup.exe -t table.txt || fail "kivpack sfx: $?"
kivx l setup.exe > setup.txt || fail "kivx l setup.exe"
offset=$(( $(stat -c %s module.exe) + $(stat -c %s table.txt) + 17 ))
expect setup.txt "Archive offset: $offset" " +238908 +238908  5 files, 3 folders"

kivpack a -m0 -hpsecret locked.kiv src/a.txt || fail "kivpack a -hp: $?"
kivx l -psecret locked.kiv > locked.txt || fail "kivx l -p"
expect locked.txt 'Flags: encrypted-headers' " +12 +16  $T  000000(20|21)  m0  --E---  src${S}a.txt"
kivx l -pwrong locked.kiv > wrong.txt; rc=$?
[ $rc = 3 ] || fail "wrong password: exit $rc"

# A main header whose CRC is wrong: the listing goes on, with the error that extraction reports
# too, and ends with the same exit code as kivx x: a warning, since an error was reported.
python3 -c "import sys; b = bytearray(open('stored.kiv', 'rb').read()); b[7] ^= 0xFF; open('badmain.kiv', 'wb').write(b)" ||
  fail "making badmain.kiv"
kivx l badmain.kiv > badmain.txt; rc_l=$?
grep -q 'a.txt' badmain.txt || fail "badmain.kiv: nothing listed: $(cat badmain.txt)"
if [ "$IS_WIN32" != 1 ]; then
  "$BUILD/tools/kivx" l badmain.kiv 2>&1 >/dev/null | grep -q 'The archive header is corrupt' ||
    fail "badmain.kiv: the corrupt header is not reported"
fi
kivx x -o badmain badmain.kiv > /dev/null 2>&1; rc_x=$?
[ $rc_l = $rc_x ] || fail "badmain.kiv: l ends with $rc_l, x with $rc_x"
[ $rc_l = 1 ] || fail "badmain.kiv: a reported error ends with exit $rc_l, not the warning 1"

printf 'no archive here' > junk.kiv
kivx l junk.kiv > /dev/null; rc=$?
[ $rc = 2 ] || fail "not an archive: exit $rc"
kivx --help | grep -q 'kivx COMMAND' || fail "kivx --help"
kivpack --help | grep -q 'kivpack a' || fail "kivpack --help"

# The host kivx and kivx.exe give the same listing of the same archives.
host_kivx="$SRC/build/host/tools/kivx"
if [ "$IS_WIN32" = 1 ] && [ -x "$host_kivx" ]; then
  for a in stored.kiv solid.kiv vol.part1.kiv old.kiv setup.exe; do
    "$host_kivx" l "$a" 2>/dev/null | tr / '\\' > "host-$a.txt"
    kivx l "$a" > "wine-$a.txt"
    diff "host-$a.txt" "wine-$a.txt" >&2 || fail "listings of $a differ"
  done
  "$host_kivx" l -psecret locked.kiv 2>/dev/null | tr / '\\' > host-locked.txt
  diff host-locked.txt locked.txt >&2 || fail "listings of locked.kiv differ"
fi
echo ok
