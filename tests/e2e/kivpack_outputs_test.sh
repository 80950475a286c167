# kivpack never destroys a file it did not make: each output is written under a temporary
# name and takes its target's place only when complete; a failure, Ctrl+C or SIGTERM leaves
# the earlier file as it was and no temporary behind. Inputs are checked before any work, the
# sfx forms are told apart safely, outputs are never packed into themselves, folder link loops
# are skipped, a volume set's installer continues the set, and every message says why.
# The rows marked "both" run with kivpack.exe under Wine in the win32 build as well.
. "$(dirname "$0")/lib.sh"
cd "$WORK" || fail "no work folder"
if [ "$IS_WIN32" = 1 ]; then
  [ -f "$BUILD/tools/kivpack.exe" ] || fail "no $BUILD/tools/kivpack.exe"
  kivpack() { "$WINE_RUN" "$BUILD/tools/kivpack.exe" "$@" </dev/null; }
  kivx() { "$WINE_RUN" "$BUILD/tools/kivx.exe" "$@" </dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
  module="$BUILD/app/gui/kivsfx.exe"
else
  kivpack() { "$BUILD/tools/kivpack" "$@"; }
  kivx() { "$BUILD/tools/kivx" "$@"; }
  module="$BUILD/../win32/app/gui/kivsfx.exe"
fi
have_module=0
[ -f "$module" ] && have_module=1
no_temps() { ! ls -a "${1:-.}" | grep -q '\.~kiv.*\.tmp$' || fail "$2: a temporary was left: $(ls -a "${1:-.}")"; }
# expect CODE PATTERN CMD...: the exit code and a line of standard error.
expect() {
  local want=$1 pattern=$2; shift 2
  "$@" > out.txt 2> err.txt; local rc=$?
  sed -i 's/\r$//' out.txt err.txt
  [ "$rc" = "$want" ] || fail "$*: exit $rc, want $want: $(cat err.txt)"
  [ -z "$pattern" ] || grep -qE -- "$pattern" err.txt || fail "$*: no '$pattern' in: $(cat err.txt)"
}

mkdir -p app/doc
seq 1 3000 > app/doc/readme.txt
printf 'tools\n' > app/tools.exe
printf 'notes of mine\n' > notes.txt
cp notes.txt notes.keep

# --- both: targets that are no plain file are refused before any work ---
mkdir folder.kiv
expect 2 'folder\.kiv is no plain file' kivpack a folder.kiv app
[ -d folder.kiv ] && [ -z "$(ls folder.kiv)" ] || fail "the folder target was touched"
no_temps . "folder target"

# --- both: a missing input is an error naming it, and nothing is written ---
expect 2 'cannot find nosuch\.txt: ' kivpack a new.kiv app nosuch.txt
[ ! -e new.kiv ] || fail "a missing input still made new.kiv"
expect 2 'cannot find nosuch\.txt' kivpack a -z nosuch.txt new.kiv app
[ ! -e new.kiv ] || fail "a missing script still made new.kiv"

if [ "$have_module" = 1 ]; then
  [ "$IS_WIN32" = 1 ] || export KIV_MODULE=1
  sfx() { if [ "$IS_WIN32" = 1 ]; then kivpack sfx "$@"; else kivpack sfx --module "$module" "$@"; fi; }
  expect 2 'cannot find nosuch\.txt' sfx out.exe nosuch.txt
  [ ! -e out.exe ] || fail "sfx out.exe nosuch.txt made an installer"
  expect 2 'cannot find nosuch\.ico' sfx --icon nosuch.ico out.exe app
  [ ! -e out.exe ] || fail "a missing icon still made out.exe"

  # --- both: the two sfx forms, and names given the wrong way round ---
  sfx inst.exe app > /dev/null 2>&1 || fail "sfx inst.exe app"
  cp inst.exe inst.keep
  # An installer first: the short form, making new.exe of its archive; inst.exe untouched.
  expect 0 '' sfx inst.exe new.exe
  cmp -s inst.exe inst.keep || fail "sfx inst.exe new.exe changed inst.exe"
  kivx l new.exe | grep -qE ' 2 files, 2 folders$' || fail "new.exe does not hold inst.exe's archive"
  # A file that is no archive first: read as OUT FILES, and OUT is no installer: refused,
  # with both readings shown.
  expect 2 'ARCHIVE OUT\.exe.*' sfx notes.txt other.exe
  grep -q 'OUT.exe FILES' err.txt || fail "the message shows only one reading: $(cat err.txt)"
  cmp -s notes.txt notes.keep || fail "notes.txt was changed"
  [ ! -e other.exe ] || fail "other.exe was made"
  # An installer first and a file that is there second: the file is packed into a new
  # installer, never replaced by one.
  expect 0 '' sfx inst.exe notes.txt
  cmp -s notes.txt notes.keep || fail "notes.txt was replaced by an installer"
  kivx l inst.exe | grep -q ' notes\.txt$' || fail "inst.exe does not hold notes.txt"
  # An archive first and a file that is there second: neither is replaced.
  kivpack a app.kiv app > /dev/null || fail "kivpack a app.kiv"
  cp app.kiv app.keep
  expect 2 'notes\.txt exists and is no installer' sfx app.kiv notes.txt
  cmp -s notes.txt notes.keep && cmp -s app.kiv app.keep || fail "sfx app.kiv notes.txt changed a file"

  # --- both: the output inside the folder it packs is left out ---
  mkdir -p d && cp app/doc/readme.txt d/
  sfx d/setup.exe d > /dev/null 2>&1 || fail "sfx d/setup.exe d"
  sfx d/setup.exe d > /dev/null 2>&1 || fail "sfx d/setup.exe d, again over the first"
  kivx l d/setup.exe > list.txt || fail "kivx l d/setup.exe"
  ! grep -v '^Archive:' list.txt | grep -qE 'setup\.exe|\.tmp' || fail "the installer packed itself: $(cat list.txt)"
  head -c 300000 /dev/urandom > d/noise.bin
  kivpack a -m0 -v 100k d/vol.kiv d > /dev/null || fail "kivpack a -v into the packed folder"
  kivpack a -m0 -v 100k d/vol.kiv d > /dev/null || fail "kivpack a -v again over its own set"
  kivx l d/vol.part1.kiv > list.txt || fail "kivx l d/vol.part1.kiv"
  ! grep -v '^Archive:' list.txt | grep -qE 'vol\.part|\.tmp' || fail "the set packed its own volumes: $(cat list.txt)"
  rm -rf d

  # --- both: a volume set's installer continues the set's names; kivx and the module read it ---
  mkdir -p set && head -c 200000 /dev/urandom > set/data.bin && seq 1 20000 > set/numbers.txt
  printf 'Path=.\\inst\r\nSilent=1\r\n' > silent.txt
  kivpack a -z silent.txt -m1 -v 64k vol.kiv set > /dev/null || fail "kivpack a -v"
  [ -f vol.part2.kiv ] || fail "no second volume: $(ls)"
  expect 2 'Name it vol\.part1\.exe' sfx vol.part1.kiv volsfx.exe
  [ ! -e volsfx.exe ] || fail "an installer that cannot find its volumes was made"
  expect 0 '' sfx vol.part1.kiv vol.part1.exe
  kivx t vol.part1.exe > /dev/null || fail "kivx t vol.part1.exe"
  kivpack a -ve -m0 -v 64k old.kiv set > /dev/null || fail "kivpack a -ve"
  expect 2 'Name it old\.exe' sfx old.kiv setup.exe
  expect 0 '' sfx old.kiv old.exe
  kivx t old.exe > /dev/null || fail "kivx t old.exe"
  if [ "$IS_WIN32" = 1 ]; then
    rm -rf run && mkdir run && cp vol.part*.exe vol.part*.kiv run/
    (cd run && "$WINE_RUN" vol.part1.exe /s </dev/null) || fail "the module could not read the set (exit $?)"
    cmp run/inst/set/data.bin set/data.bin && cmp run/inst/set/numbers.txt set/numbers.txt ||
      fail "the module extracted the set wrong"
  fi
fi

if [ "$IS_WIN32" = 1 ]; then
  echo ok
  exit 0
fi

# --- host: a device target ---
expect 2 '/dev/full is no plain file' kivpack a /dev/full app/doc/readme.txt
[ -c /dev/full ] || fail "/dev/full is no longer a device"

# --- host: a write that fails (file size limit) leaves the earlier archive as it was ---
kivpack a good.kiv app || fail "kivpack a good.kiv"
cp good.kiv good.keep
head -c 3000000 /dev/urandom > big.bin
(ulimit -f 1000; trap '' XFSZ; "$BUILD/tools/kivpack" a -m0 good.kiv big.bin) > out.txt 2> err.txt
rc=$?
[ "$rc" = 5 ] || fail "a failed write: exit $rc: $(cat err.txt)"
grep -qE '^kivpack: cannot write good\.kiv: File too large$' err.txt || fail "write error message: $(cat err.txt)"
cmp -s good.kiv good.keep || fail "the failed rebuild changed good.kiv"
no_temps . "failed write"
if [ "$have_module" = 1 ]; then
  sfx good.exe app > /dev/null || fail "sfx good.exe"
  cp good.exe good.exe.keep
  (ulimit -f 1000; trap '' XFSZ; "$BUILD/tools/kivpack" sfx --module "$module" -m0 good.exe big.bin) > out.txt 2> err.txt
  rc=$?
  [ "$rc" = 5 ] && grep -q 'cannot write good.exe: File too large' err.txt || fail "sfx failed write: exit $rc: $(cat err.txt)"
  cmp -s good.exe good.exe.keep || fail "the failed rebuild changed good.exe"
  no_temps . "failed sfx write"
fi
rm big.bin
expect 5 '^kivpack: cannot write /nonexistent/dir/out\.kiv: No such file or directory$' \
  kivpack a /nonexistent/dir/out.kiv app

# --- host: Ctrl+C and SIGTERM during a and sfx leave the earlier file and no temporary ---
head -c 40000000 /dev/urandom > app/noise.bin
interrupt() {  # interrupt SIGNAL WANT_CODE TARGET CMD...
  local sig=$1 want=$2 target=$3; shift 3
  cp "$target" before.bin
  "$@" > /dev/null 2> err.txt &
  local pid=$! i
  for i in $(seq 1 200); do
    ls -a | grep -q '\.~kiv.*\.tmp$' && break
    sleep 0.05
  done
  ls -a | grep -q '\.~kiv.*\.tmp$' || fail "$*: no temporary seen while it ran"
  kill -"$sig" $pid
  wait $pid
  local rc=$?
  [ "$rc" = "$want" ] || fail "$* stopped by $sig: exit $rc, want $want"
  cmp -s "$target" before.bin || fail "$* stopped by $sig changed $target"
  no_temps . "$* stopped by $sig"
}
interrupt INT 255 good.kiv "$BUILD/tools/kivpack" a -m5 good.kiv app
interrupt TERM 143 good.kiv "$BUILD/tools/kivpack" a -m5 good.kiv app
if [ "$have_module" = 1 ]; then
  interrupt INT 255 good.exe "$BUILD/tools/kivpack" sfx --module "$module" -m5 good.exe app
  interrupt TERM 143 good.exe "$BUILD/tools/kivpack" sfx --module "$module" -m5 good.exe app
fi
rm app/noise.bin

# --- host: a folder link that leads back up is skipped with one warning ---
mkdir -p src/sub src/other && printf 'x\n' > src/sub/x.txt && printf 'y\n' > src/other/y.txt
ln -s .. src/sub/loop
ln -s other src/alias  # a link to a folder beside it is followed
expect 1 'skipped the folder link src/sub/loop: it leads to a folder it lies in' kivpack a links.kiv src
[ "$(grep -c 'folder link' err.txt)" = 1 ] || fail "the loop was reported more than once: $(cat err.txt)"
kivx l links.kiv > list.txt || fail "kivx l links.kiv"
grep -q 'src/alias/y.txt' list.txt || fail "the link beside it was not followed: $(cat list.txt)"
! grep -q 'loop' list.txt || fail "the loop was packed: $(cat list.txt)"

# --- host: messages, exit codes and versions ---
for tool in kivpack kivx; do
  for opt in --version -V; do
    "$BUILD/tools/$tool" $opt > out.txt || fail "$tool $opt: exit $?"
    grep -qE "^$tool [0-9]+\.[0-9]+\.[0-9]+$" out.txt || fail "$tool $opt: $(cat out.txt)"
  done
done
for c in "" a sfx; do
  kivpack $c --help | grep -q '5 the output could not be written' || fail "kivpack $c --help lists no exit code 5"
done
grep -q '| 5 | the output could not be written' "$SRC/README.md" || fail "the README lists no exit code 5"

# --- host: signing: material checked before packing, osslsigncode's words only on failure ---
if [ "$have_module" = 1 ] && command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=kivsfx test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null || fail "openssl req"
  printf 'secret words\n' > key.pass
  openssl pkey -in key.pem -aes256 -passout file:key.pass -out key.enc 2>/dev/null || fail "openssl pkey"
  expect 2 'key key\.enc is encrypted.*--sign-password' sfx --sign cert.pem key.enc locked.exe app
  [ ! -e locked.exe ] || fail "an encrypted key without a password still made locked.exe"
  expect 2 'cannot find missing\.pem' sfx --sign missing.pem key.pem signed.exe app
  sfx --sign cert.pem key.pem signed.exe app > out.txt 2> err.txt || fail "signing: $(cat err.txt)"
  [ ! -s out.txt ] && [ ! -s err.txt ] || fail "signing printed: $(cat out.txt err.txt)"
  osslsigncode verify -CAfile cert.pem signed.exe > /dev/null 2>&1 || fail "signed.exe does not verify"
  no_temps . "signing"
  cp signed.exe signed.keep
  printf 'not a certificate\n' > bad.pem
  expect 2 '^kivpack: osslsigncode could not sign signed\.exe \(exit code [0-9]+\): ' sfx --sign bad.pem key.pem signed.exe app
  [ "$(wc -l < err.txt)" = 1 ] || fail "more than one line on a failed signing: $(cat err.txt)"
  ! grep -q -- '-t option' err.txt || fail "osslsigncode's advice reached the user: $(cat err.txt)"
  cmp -s signed.exe signed.keep || fail "a failed signing changed signed.exe"
  no_temps . "failed signing"
fi
echo ok
