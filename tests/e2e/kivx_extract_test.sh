# kivpack makes archives (stored, compressed with LZ, PPM or both, solid, both volume namings, encrypted data,
# encrypted headers, an installer) and kivx x extracts them: the trees equal the source in
# names (Unicode ones too), bytes and modification times; kivx t checks them; the exit codes
# of damaged archives, missing volumes and passwords, and existing files without a terminal
# (no prompt may wait). In the win32 build all of it runs through kivpack.exe and kivx.exe
# under Wine, and when the host tools are built too, the host kivx must extract the same
# archives into identical trees.
. "$(dirname "$0")/lib.sh"

if [ "$IS_WIN32" = 1 ]; then
  [ -f "$BUILD/tools/kivx.exe" ] || fail "no $BUILD/tools/kivx.exe"
  kivpack() { "$WINE_RUN" "$BUILD/tools/kivpack.exe" "$@" >/dev/null 2>&1; }
  kivx() { "$WINE_RUN" "$BUILD/tools/kivx.exe" "$@" </dev/null >"$WORK/.kivx.out" 2>"$WORK/.kivx.err"; }
else
  [ -x "$BUILD/tools/kivx" ] || fail "no $BUILD/tools/kivx"
  kivpack() { "$BUILD/tools/kivpack" "$@" >/dev/null 2>&1; }
  kivx() { timeout 60 "$BUILD/tools/kivx" "$@" </dev/null >"$WORK/.kivx.out" 2>"$WORK/.kivx.err"; }
fi
errors() { tr -d '\r' < "$WORK/.kivx.err"; }
# Names show the separator of the system kivx runs on (a grep pattern).
if [ "$IS_WIN32" = 1 ]; then S='\\'; else S=/; fi

cd "$WORK" || fail "no work folder"
mkdir -p src/sub/deeper "src/Über" src/empty_folder || fail "mkdir"
printf 'hello world\n' > src/a.txt
seq 1 40000 > src/sub/seq.txt
head -c 90000 /dev/urandom > src/sub/deeper/rand.bin
printf 'x\n' > "src/Über/жизнь.txt"
printf 'kanji\n' > "src/日本語 名前.txt"
: > src/empty
find src -type f -exec touch -d '2021-03-04 05:06:08' {} +
touch -d '2019-12-31 23:59:58' src/sub/seq.txt
touch -d '2020-02-29 12:00:00' "src/Über/жизнь.txt"

# Names, sizes and modification times of the files of a tree, and its folders.
describe() { (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s %TY-%Tm-%Td %TT\n' \) -o \( -type d -printf 'd %P\n' \) | sed 's/\.[0-9]*$//' | LC_ALL=C sort); }

same_as_source() {  # same_as_source DIR: DIR/src equals src
  diff -r src "$1/src" >&2 || fail "$1: bytes or names differ from the source"
  diff <(describe src) <(describe "$1/src") >&2 || fail "$1: times or names differ from the source"
}

kivpack a -m0 stored.kiv src || fail "kivpack a -m0"
kivpack a -m3 packed.kiv src || fail "kivpack a -m3"
kivpack a -m5 -s solid.kiv src || fail "kivpack a -m5 -s"
kivpack a -c ppm -po 4 -pm 1 ppm.kiv src || fail "kivpack a -c ppm"
kivpack a -s -c auto -po 64 -pm 2 mixed.kiv src || fail "kivpack a -s -c auto"
kivpack a -m0 -v 30k vol.kiv src || fail "kivpack a -v"
kivpack a -m2 -ve -v 40000 old.kiv src || fail "kivpack a -ve"
kivpack a -m3 -psecret locked.kiv src || fail "kivpack a -p"
kivpack a -m3 -hpsecret hidden.kiv src || fail "kivpack a -hp"
# A password outside ASCII opens what it locked, in kivx of either system.
kivpack a -m3 -pPässwört umlaut.kiv src || fail "kivpack a -p (umlauts)"
kivpack a -m1 -hpPässwört umlaut-hidden.kiv src || fail "kivpack a -hp (umlauts)"
[ -f vol.part2.kiv ] && [ -f old.k00 ] || fail "volumes: $(ls)"
module="$BUILD/app/gui/kivsfx.exe"
if [ ! -f "$module" ]; then head -c 5000 /dev/zero | tr '\0' 'M' > module.bin; module=module.bin; fi
kivpack sfx "$module" packed.kiv setup.exe || fail "kivpack sfx"

archives="stored.kiv packed.kiv solid.kiv ppm.kiv mixed.kiv vol.part1.kiv old.kiv setup.exe"
for a in $archives; do
  kivx x -o "out-$a" "$a" || fail "kivx x $a: exit $? $(errors)"
  same_as_source "out-$a"
  kivx t "$a" || fail "kivx t $a: exit $? $(errors)"
done
for a in locked.kiv hidden.kiv; do
  kivx x -psecret -o "out-$a" "$a" || fail "kivx x -p $a: exit $? $(errors)"
  same_as_source "out-$a"
done
for a in umlaut.kiv umlaut-hidden.kiv; do
  kivx x -pPässwört -o "out-$a" "$a" || fail "kivx x -pPässwört $a: exit $? $(errors)"
  same_as_source "out-$a"
done
grep -q "^Extracting src${S}Über\$" <(tr -d '\r' < "$WORK/.kivx.out") || fail "no announcement: $(cat "$WORK/.kivx.out")"

# Into the current folder.
mkdir here && (cd here && kivx x ../stored.kiv) || fail "kivx x into the current folder"
same_as_source here

# A damaged entry: CRC failure, exit 3, no file left, the others extracted.
cp stored.kiv damaged.kiv
off=$(grep -a -b -o 'hello world' damaged.kiv | head -1 | cut -d: -f1)
printf 'J' | dd of=damaged.kiv bs=1 seek="$off" conv=notrunc 2>/dev/null
kivx x -o out-damaged damaged.kiv; rc=$?
[ $rc = 3 ] || fail "damaged: exit $rc"
errors | grep -q "CRC failed in src${S}a.txt" || fail "damaged: $(errors)"
[ ! -e out-damaged/src/a.txt ] || fail "damaged file left behind"
cmp src/sub/seq.txt out-damaged/src/sub/seq.txt || fail "damaged: other files"
kivx t damaged.kiv; rc=$?
[ $rc = 3 ] || fail "kivx t damaged: exit $rc"

# Passwords without a terminal: none given is a cancelled prompt (255), a wrong one fails the
# CRC (3). Neither waits for input.
kivx x -o out-nopw locked.kiv; rc=$?
[ $rc = 255 ] || fail "no password: exit $rc"
kivx x -o out-nopw hidden.kiv; rc=$?
[ $rc = 255 ] || fail "no password for the headers: exit $rc"
errors | grep -q 'needs a password' || fail "no password: $(errors)"
kivx x -pwrong -o out-wrongpw locked.kiv; rc=$?
[ $rc = 3 ] || fail "wrong password: exit $rc"
errors | grep -q 'wrong password' || fail "wrong password: $(errors)"

# A missing volume without a terminal: the prompt is refused, exit 1, no partial file.
mkdir partial && cp vol.part1.kiv partial/
kivx x -o out-partial partial/vol.part1.kiv; rc=$?
[ $rc = 1 ] || fail "missing volume: exit $rc"
errors | grep -q 'The required volume is absent' || fail "missing volume: $(errors)"

# Existing files: kept without a switch, replaced with -y, kept with -n.
printf 'mine\n' > out-stored.kiv/src/a.txt
kivx x -o out-stored.kiv stored.kiv || fail "existing files: exit $?"
[ "$(cat out-stored.kiv/src/a.txt)" = mine ] || fail "existing file replaced without -y"
errors | grep -q 'exists and is kept' || fail "no notice for the kept file: $(errors)"
kivx x -n -o out-stored.kiv stored.kiv || fail "-n: exit $?"
[ "$(cat out-stored.kiv/src/a.txt)" = mine ] || fail "existing file replaced with -n"
kivx x -y -o out-stored.kiv stored.kiv || fail "-y: exit $?"
same_as_source out-stored.kiv

# A solid archive whose earlier entries are declined: they are still decoded, so that the
# entry after them, which depends on them, comes out right.
rm "out-solid.kiv/src/sub/seq.txt" "out-solid.kiv/src/sub/deeper/rand.bin"
kivx x -n -o out-solid.kiv solid.kiv || fail "solid with -n: exit $? $(errors)"
same_as_source out-solid.kiv

# Open failures and things that are no archive.
kivx x missing.kiv; rc=$?
[ $rc = 6 ] || fail "missing archive: exit $rc"
printf 'no archive here' > junk.kiv
kivx x -o out-junk junk.kiv; rc=$?
[ $rc = 1 ] || fail "not an archive: exit $rc"
kivx x --help || fail "kivx x --help"
grep -q 'kivx x \[-o DIR\]' <(tr -d '\r' < "$WORK/.kivx.out") || fail "help text"
kivx x -q stored.kiv; rc=$?
[ $rc = 2 ] || fail "unknown switch: exit $rc"

# A folder that cannot be read is a warning naming it, never left out without a word (as an
# unprivileged user: root reads every folder).
# The work folder must be reachable for that user (a checkout below a private folder is not).
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
if [ "$IS_WIN32" = 0 ] && [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null &&
  chmod 777 . && as_nobody test -w . 2>/dev/null; then
  mkdir -p locked/inner && echo x >locked/inner/f.txt && echo y >locked/ok.txt
  chmod 777 locked && chmod 000 locked/inner
  as_nobody "$BUILD/tools/kivpack" a unreadable.kiv locked \
    >/dev/null 2>locked.err; rc=$?
  chmod 755 locked/inner
  [ $rc = 1 ] || fail "an unreadable folder: kivpack exit $rc $(cat locked.err)"
  grep -qx "kivpack: cannot read the folder locked/inner" locked.err || fail "no warning: $(cat locked.err)"
fi

# The host kivx and kivx.exe extract the same archives into identical trees.
host_kivx="${KIV_HOST_KIVX:-$SRC/build/host/tools/kivx}"
if [ "$IS_WIN32" = 1 ] && [ -x "$host_kivx" ]; then
  for a in $archives; do
    "$host_kivx" x -o "host-$a" "$a" </dev/null >/dev/null 2>&1 || fail "host kivx x $a"
    diff -r "host-$a" "out-$a" >&2 || fail "$a: host and Wine trees differ"
    diff <(describe "host-$a") <(describe "out-$a") >&2 || fail "$a: host and Wine times differ"
  done
  for a in umlaut.kiv umlaut-hidden.kiv; do
    "$host_kivx" x -pPässwört -o "host-$a" "$a" </dev/null >/dev/null 2>&1 || fail "host kivx x -p $a"
    diff -r "host-$a" "out-$a" >&2 || fail "$a: host and Wine trees differ"
  done
fi
echo ok
