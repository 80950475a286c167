# Names that mean something else to Windows (devices, trailing dots and blanks, streams,
# reserved and control characters), long paths, names that differ only in case, and a file
# and a folder of one name, packed by the host kivpack from a Linux tree. On the host every
# one of them is a legal name and comes out as it stands. Under Wine, kivx.exe and the module
# extract each one under its safe name (or refuse it: a path beyond MAX_PATH, a second name
# for an existing file, a folder in a file's place) with "Cannot create" and exit code 9,
# open no device and write nothing outside the destination.
. "$(dirname "$0")/lib.sh"
host_pack="${KIV_HOST_KIVPACK:-$SRC/build/host/tools/kivpack}"
[ "$IS_WIN32" = 1 ] || host_pack="$BUILD/tools/kivpack"
[ -x "$host_pack" ] || skip "needs the host kivpack ($host_pack)"

cd "$WORK" || fail "no work folder"
mkdir -p src/prn src/dir/Nul src/same
long1=$(printf 'l%.0s' $(seq 1 100)); long2=$(printf 'm%.0s' $(seq 1 100))
mkdir -p "src/$long1/$long2"
n=0
put() { n=$((n + 1)); printf 'content %d\n' "$n" > "src/$1"; }
for f in CON nul.txt COM1 LPT9.log 'CONIN$' 'AUX ' 'AUX .txt' 'prn/x' 'dir/Nul/x.txt' \
         a. 'b ' '.. ' a file.txt 'file.txt:evil' 'file.txt::$DATA' 'x:$DATA' 'w<1>' 'w"2' 'w|3' 'w?4' 'w*5' \
         "$(printf 'ctl\001x')" "$(printf 'tab\tx')" Readme.txt README.TXT Same same/inner \
         "$long1/$long2/$(printf 'n%.0s' $(seq 1 100)).txt"; do
  put "$f"
done
(cd src && "$host_pack" a -m3 ../names.kiv . >/dev/null 2>&1) || fail "kivpack"
list_outside() { find "$WORK" -mindepth 1 -maxdepth 1 | sort; }
mkdir out mod && touch kivx.out kivx.err kivx.errors setup.exe script.txt module.kiv
before=$(list_outside)

if [ "$IS_WIN32" = 0 ]; then
  # Every name is legal here: the tree comes out as it went in.
  timeout 60 "$BUILD/tools/kivx" x -o out names.kiv </dev/null >kivx.out 2>kivx.err ||
    fail "kivx x: exit $? $(cat kivx.err)"
  # A drive letter in front of a name is dropped on every system.
  [ "$(cat 'out/$DATA')" = "$(cat 'src/x:$DATA')" ] || fail "x:\$DATA not extracted as \$DATA"
  mv 'out/$DATA' 'out/x:$DATA'
  diff -r src out >&2 || fail "the tree differs from the source"
  echo ok
  exit 0
fi

[ -f "$BUILD/tools/kivx.exe" ] || fail "no $BUILD/tools/kivx.exe"
# safe_name NAME: the name each entry gets under Windows rules.
expect() {  # expect SAFE_NAME ORIGINAL_NAME: the file exists under its safe name with its content
  local want
  want=$(cat "src/$2")
  [ -f "$3/$1" ] || fail "$3: $2 not extracted as $1: $(ls -A "$3" | tr '\n' ' ')"
  [ "$(cat "$3/$1")" = "$want" ] || fail "$3: $1 does not hold the data of $2"
}
check_tree() {  # check_tree DIR
  local d=$1
  expect _CON CON "$d"; expect _nul.txt nul.txt "$d"; expect _COM1 COM1 "$d"
  expect _LPT9.log LPT9.log "$d"; expect '_CONIN$' 'CONIN$' "$d"; expect AUX_ 'AUX ' "$d"
  expect '_AUX .txt' 'AUX .txt' "$d"; expect _prn/x prn/x "$d"; expect dir/_Nul/x.txt dir/Nul/x.txt "$d"
  expect a_ a. "$d"; expect b_ 'b ' "$d"; expect ___ '.. ' "$d"; expect a a "$d"
  expect file.txt file.txt "$d"; expect file.txt_evil 'file.txt:evil' "$d"; expect '$DATA' 'x:$DATA' "$d"
  expect 'file.txt__$DATA' 'file.txt::$DATA' "$d"
  expect w_1_ 'w<1>' "$d"; expect w_2 'w"2' "$d"; expect w_3 'w|3' "$d"; expect w_4 'w?4' "$d"
  expect w_5 'w*5' "$d"; expect ctl_x "$(printf 'ctl\001x')" "$d"; expect tab_x "$(printf 'tab\tx')" "$d"
  # One name for Windows: the first is kept, the second is not written over it unasked.
  expect README.TXT README.TXT "$d"
  [ "$(ls "$d" | grep -ci '^readme.txt$')" = 1 ] || fail "$d: two readme files"
  # The folder "same" cannot take the place of the file "Same" unasked.
  expect Same Same "$d"
  [ ! -e "$d/same/inner" ] && [ ! -e "$d/Same/inner" ] || fail "$d: written into the file's place"
  # A path beyond MAX_PATH is refused by the system, and reported.
  [ -z "$(find "$d/$long1" -type f 2>/dev/null)" ] || fail "$d: long path extracted"
  [ "$(list_outside)" = "$before" ] || fail "$d: something was written outside: $(list_outside)"
}

"$WINE_RUN" "$BUILD/tools/kivx.exe" x -o out names.kiv </dev/null >kivx.out 2>kivx.err; rc=$?
tr -d '\r' < kivx.err > kivx.errors
[ $rc = 9 ] || fail "kivx.exe: exit $rc $(cat kivx.errors)"
check_tree out
grep -q 'Cannot create out\\CON$' kivx.errors || fail "no message for CON: $(cat kivx.errors)"
tr -d '\r' < kivx.out | grep -q 'out\\file.txt:evil is extracted as out\\file.txt_evil' ||
  fail "no line for the stream name: $(cat kivx.out)"
grep -q 'Cannot create folder out\\same' kivx.errors || fail "no message for the folder: $(cat kivx.errors)"
grep -q "Cannot create out.$long1.$long2.nnnn*\\.txt" kivx.errors || fail "no message for the long path"

# The module, silent, into its current folder. After errors it shows its window with the
# messages and waits to be closed.
. "$(dirname "$0")/gui_lib.sh"
need_display
module="$BUILD/app/gui/kivsfx.exe"
[ -f "$module" ] || fail "no $module"
# Existing names are kept without a prompt (the case pair and the file in the folder's way).
printf 'Overwrite=2\r\n' > script.txt
(cd src && "$host_pack" a -m3 -z ../script.txt ../module.kiv . >/dev/null 2>&1) || fail "kivpack -z"
cat "$module" module.kiv > setup.exe
cd mod && start_win "$WORK/setup.exe" /s && cd "$WORK" || fail "cd"
# The closing message, then the window with the messages: each is answered with Enter.
shots=0
for _ in $(seq 480); do
  kill -0 "$win_pid" 2>/dev/null || break
  win=$(xdotool search --onlyvisible --pid "$win_pid" 2>/dev/null | head -1)
  if [ -n "$win" ]; then
    sleep 1
    shots=$((shots + 1))
    shot "hostile-names-module-$shots"
    keys Return
  fi
  sleep 0.25
done
wait_exit 60 || fail "the module did not end"
[ "$rc" = 9 ] || fail "module: exit $rc"
check_tree mod
echo ok
