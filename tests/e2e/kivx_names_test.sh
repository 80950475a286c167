# kivx as people use it: names shown as stored (Russian and Chinese, in the narrow OEM form,
# the compact UTF-16 form and the UTF-8 form of a hand-made archive), on pipes and, under Wine,
# in a console; masks and exclusions as a table against a fixed archive made by kivpack, for
# l and x; the JSON listing parsed by python's json and compared with what the writers put
# in, also for an installer; the progress line under a pseudo-terminal; --help everywhere.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || skip "needs python3"
command -v script >/dev/null || skip "needs script (util-linux)"
HAND="$SRC/tests/e2e/hand_archive.py"

if [ "$IS_WIN32" = 1 ]; then
  [ -f "$BUILD/tools/kivx.exe" ] || fail "no $BUILD/tools/kivx.exe"
  KIVX=("$WINE_RUN" "$BUILD/tools/kivx.exe")
  kivpack() { "$WINE_RUN" "$BUILD/tools/kivpack.exe" "$@" >/dev/null 2>&1; }
  SEP='\'
else
  [ -x "$BUILD/tools/kivx" ] || fail "no $BUILD/tools/kivx"
  # --foreground keeps kivx in the terminal's foreground group under script: in a group of its own
  # a prompt's read would stop it (SIGTTIN) until the timeout.
  KIVX=(timeout --foreground 120 "$BUILD/tools/kivx")
  kivpack() { "$BUILD/tools/kivpack" "$@" >/dev/null 2>&1; }
  SEP=/
fi
# kivx with pipes: standard output in out.txt, standard error in err.txt (line ends as on
# Linux), the exit code in rc.
kivx() {
  "${KIVX[@]}" "$@" </dev/null >"$WORK/out.raw" 2>"$WORK/err.raw"
  rc=$?
  tr -d '\r' <"$WORK/out.raw" >"$WORK/out.txt"
  tr -d '\r' <"$WORK/err.raw" >"$WORK/err.txt"
}
# kivx on a terminal of COLS columns (a console under Wine): what the terminal received, with
# line ends as on Linux and, for Wine's console, its cursor and erase sequences taken out.
kivx_tty() {
  local cols=$1; shift
  local cmd="stty cols $cols rows 50;"
  for a in "${KIVX[@]}" "$@"; do cmd+=" $(printf '%q' "$a")"; done
  script -qec "$cmd" /dev/null >"$WORK/tty.raw" 2>/dev/null
  rc=$?
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$WORK/tty.raw" >"$WORK/tty.txt"
}
has_line() {  # has_line FILE TEXT: TEXT is a whole line of FILE
  grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "$1: no line \"$2\""; }
}
line_ends() {  # line_ends FILE TEXT: some line of FILE ends with TEXT (a \r after it aside)
  python3 -c 'import sys; t=sys.argv[2]; sys.exit(0 if any(l.rstrip("\r\n").endswith(t) for l in open(sys.argv[1], encoding="utf-8", errors="replace")) else 1)' "$1" "$2" ||
    { cat "$1" >&2; fail "$1: no line ending in \"$2\""; }
}
native() { if [ "$SEP" = / ]; then printf '%s' "$1"; else printf '%s' "$1" | tr / '\\'; fi; }

cd "$WORK" || fail "no work folder"

# --- Names in their three stored forms ----------------------------------------------------
python3 "$HAND" hand.kiv --describe >hand.json || fail "hand_archive.py"
names=("Über café.txt" "Привет мир.txt" "中文 名字.txt")
kivx l hand.kiv
[ $rc = 0 ] || fail "kivx l hand.kiv: exit $rc $(cat err.txt)"
for n in "${names[@]}" 'bell\x07.txt'; do line_ends out.txt "  ------  $n"; done
grep -q $'\a' out.txt && fail "a control character reached the listing"
kivx x -o hand-out hand.kiv
for n in "${names[@]}"; do
  has_line out.txt "Extracting $n"
  [ -f "hand-out/$n" ] || fail "not extracted: $n"
done
grep -q 'bell\\x07\.txt' out.txt err.txt || fail "the name with a control character is not shown: $(cat out.txt err.txt)"
grep -q $'\a' out.txt err.txt && fail "a control character reached the terminal"
if [ "$IS_WIN32" = 1 ]; then
  # Windows takes no control characters in file names: the error names the entry visibly.
  grep -q '^kivx: .*bell\\x07\.txt' err.txt || fail "no error naming bell\\x07.txt: $(cat err.txt)"
  has_line out.txt "1 error in 4 entries from hand.kiv"
else
  has_line out.txt "Extracted 4 entries from hand.kiv"
fi

# Names in warnings and errors: the files are there already, and one entry is damaged.
kivx x -o hand-out hand.kiv
# Nothing extracted is a warning; on Windows the name with a control character still cannot
# be created.
[ $rc = "$([ "$IS_WIN32" = 1 ] && echo 9 || echo 1)" ] || fail "second extraction: exit $rc $(cat err.txt)"
has_line err.txt "kivx: $(native 'hand-out/Привет мир.txt') exists and is kept (-y replaces existing files)"
has_line err.txt "kivx: $(native 'hand-out/中文 名字.txt') exists and is kept (-y replaces existing files)"
python3 - hand.kiv damaged.kiv <<'EOF' || fail "damaging hand.kiv"
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.index(b"compact form")
data[at] ^= 0x20
open(sys.argv[2], "wb").write(data)
EOF
kivx t damaged.kiv
[ $rc = 3 ] || fail "damaged entry: exit $rc"
has_line err.txt "kivx: CRC failed in Привет мир.txt"
has_line out.txt "1 error in 4 entries of damaged.kiv"

# The same names in the JSON listing, field by field as the hand-made archive holds them.
kivx l --json hand.kiv
[ $rc = 0 ] || fail "kivx l --json hand.kiv: exit $rc"
python3 - hand.json out.txt <<'EOF' || fail "JSON listing of hand.kiv"
import json, sys
want = json.load(open(sys.argv[1], encoding="utf-8"))
doc = json.load(open(sys.argv[2], encoding="utf-8"))
got = doc["entries"]
assert [e["name"] for e in got] == [w["name"] for w in want], [e["name"] for e in got]
for e, w in zip(got, want):
    for k in ("unicode_name", "size", "crc32", "modified", "attributes", "host_os", "comment"):
        assert e[k] == w[k], (w["name"], k, e[k], w[k])
    assert e["type"] == "file" and e["method"] == 0 and e["packed_size"] == w["size"], e
    assert e["created"] is None and e["encrypted"] is False and e["split_after"] is False, e
assert got[2]["host_system"] == "unix" and got[0]["host_system"] == "windows"
assert doc["files"] == len(want) and doc["folders"] == 0 and doc["sfx_offset"] == 0
EOF

# Under Wine: the console gets the names through WriteConsoleW.
if [ "$IS_WIN32" = 1 ]; then
  kivx_tty 200 l hand.kiv
  [ $rc = 0 ] || fail "console listing: exit $rc"
  for n in "${names[@]}" 'bell\x07.txt'; do line_ends tty.txt "  ------  $n"; done
  rm -rf hand-out
  kivx_tty 200 x -o hand-out hand.kiv
  for n in "${names[@]}"; do line_ends tty.txt "Extracting $n"; done
  # A narrow name in the OEM code page 866 of a Russian system.
  python3 "$HAND" ru.kiv --oem cp866 --russian-oem || fail "hand_archive.py --oem cp866"
  LC_ALL=ru_RU.UTF-8 kivx l ru.kiv
  line_ends out.txt "  ------  Отчёт.txt"
  line_ends out.txt "  ------  Привет мир.txt"
fi

# --- Masks and exclusions -----------------------------------------------------------------
mkdir -p src/sub/deeper "src/Über" || fail "mkdir"
for f in src/a.txt src/B.TXT src/readme src/sub/seq.txt src/sub/deeper/x.bin "src/Über/жизнь.txt" \
  "src/日本語 名前.txt" src/__kiv_hidden.txt top.txt; do
  printf '%s\n' "$f" >"$f"
done
find src top.txt -exec touch -d '2021-03-04 05:06:07' {} +
kivpack a -m3 fixed.kiv src top.txt || fail "kivpack a fixed.kiv"

# One row per case: the arguments after the archive | the entries listed by l, separated by
# ";" | exit code. x must write exactly the files among them.
all="src;src/B.TXT;src/__kiv_hidden.txt;src/a.txt;src/readme;src/sub;src/sub/deeper;src/sub/deeper/x.bin;src/sub/seq.txt;src/Über;src/Über/жизнь.txt;src/日本語 名前.txt;top.txt"
txt_all="src/B.TXT;src/a.txt;src/sub/seq.txt;src/Über/жизнь.txt;src/日本語 名前.txt;top.txt"
sub="src/sub;src/sub/deeper;src/sub/deeper/x.bin;src/sub/seq.txt"
cases=(
  "|$all|0"
  "src/a.txt|src/a.txt|0"
  "SRC/b.txt|src/B.TXT|0"
  "src\\a.txt|src/a.txt|0"
  "src/sub|$sub|0"
  "src/sub/|$sub|0"
  "*.txt|$txt_all|0"
  "src/*.txt -x src/sub|src/B.TXT;src/a.txt;src/Über/жизнь.txt;src/日本語 名前.txt|0"
  "src/über|src/Über;src/Über/жизнь.txt|0"
  "*ЖИЗНЬ*|src/Über/жизнь.txt|0"
  "src/日本語*|src/日本語 名前.txt|0"
  "src/readme.|src/readme|0"
  "top.txt src/sub/seq.txt|src/sub/seq.txt;top.txt|0"
  "-x *.txt -x src/sub -x *.bin|src;src/__kiv_hidden.txt;src/readme;src/Über|0"  # no mask matches "__kiv_" names
  "nothing.here src/a.txt|src/a.txt|1"
  "src/__kiv_hidden.txt|src/__kiv_hidden.txt|0"  # a whole name is taken as it is
  "src/__kiv_*||1"
)
sorted_names() { tr ';' '\n' | sed '/^$/d' | LC_ALL=C sort; }
for row in "${cases[@]}"; do
  IFS='|' read -r args want code <<<"$row"
  read -r -a argv <<<"$args"
  exp=$(sorted_names <<<"$want")
  # The files among them; "__kiv_" names are extracted only when a mask names them whole.
  files_exp=$(grep -E '\.[a-zA-Z]+$|/readme$' <<<"$exp" | LC_ALL=C sort)
  [ "$args" = src/__kiv_hidden.txt ] || files_exp=$(grep -v '/__kiv_' <<<"$files_exp")

  set -f
  kivx l --json fixed.kiv ${args:+"${argv[@]}"}
  set +f
  [ "$rc" = "$code" ] || fail "l [$args]: exit $rc, expected $code $(cat err.txt)"
  got=$(python3 -c 'import json,sys; print("\n".join(e["name"] for e in json.load(open(sys.argv[1],encoding="utf-8"))["entries"]))' out.txt | LC_ALL=C sort) ||
    fail "l [$args]: no JSON"
  [ "$got" = "$exp" ] || fail "l [$args]: listed [$got], expected [$exp]"
  if [ "$code" = 1 ]; then grep -q 'no entry matches' err.txt || fail "l [$args]: the mask is not reported: $(cat err.txt)"; fi

  rm -rf mx
  set -f
  kivx x -o mx fixed.kiv ${args:+"${argv[@]}"}
  set +f
  [ "$rc" = "$code" ] || fail "x [$args]: exit $rc, expected $code $(cat err.txt)"
  files_got=$( (cd mx 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort) )
  [ "$files_got" = "$files_exp" ] || fail "x [$args]: wrote [$files_got], expected [$files_exp]"
  while IFS= read -r f; do
    if [ -n "$f" ]; then has_line out.txt "Extracting $(native "$f")"; fi
  done <<<"$files_exp"
done
grep -q 'no entry matches src.__kiv_\*' err.txt || fail "unmatched mask not named: $(cat err.txt)"

# --- The JSON listing against the tree kivpack packed, and of an installer ---------------
kivx l --json fixed.kiv
cp out.txt fixed.json
python3 - fixed.json <<'EOF' || fail "JSON listing of fixed.kiv"
import json, os, sys, zlib
doc = json.load(open(sys.argv[1], encoding="utf-8"))
got = {e["name"]: e for e in doc["entries"]}
want = {}
for root, dirs, files in os.walk("src"):
    want[root] = None
    for f in files:
        want[os.path.join(root, f)] = open(os.path.join(root, f), "rb").read()
want["top.txt"] = open("top.txt", "rb").read()
assert sorted(got) == sorted(want), (sorted(got), sorted(want))
for name, data in want.items():
    e = got[name]
    assert e["modified"] == "2021-03-04T05:06:07", e
    if data is None:
        assert e["type"] == "folder" and e["crc32"] is None and e["attributes"] & 0x10, e
    else:
        assert e["type"] == "file" and e["size"] == len(data), e
        assert e["crc32"] == "%08x" % zlib.crc32(data), e
        # Packed, or stored where packing would not make it smaller (these files are tiny).
        assert (e["method"], e["unpack_version"]) in ((3, 29), (0, 20)), e
        assert e["method"] == 3 or e["packed_size"] == e["size"], e
    assert e["unicode_name"] == any(ord(c) > 127 for c in name), e
    assert e["host_system"] in ("windows", "unix") and e["parts"] == 1 and not e["encrypted"], e
assert doc["files"] == len([d for d in want.values() if d is not None])
assert doc["size"] == sum(len(d) for d in want.values() if d is not None)
EOF
module="$BUILD/app/gui/kivsfx.exe"
if [ ! -f "$module" ]; then head -c 5000 /dev/zero | tr '\0' 'M' >module.bin; module=module.bin; fi
kivpack sfx "$module" fixed.kiv setup.exe || fail "kivpack sfx"
kivx l --json setup.exe
[ $rc = 0 ] || fail "kivx l --json setup.exe: exit $rc"
python3 - fixed.json out.txt "$(stat -c %s "$module")" <<'EOF' || fail "JSON listing of the installer"
import json, sys
plain, sfx = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:3])
assert sfx["sfx_offset"] >= int(sys.argv[3]), sfx["sfx_offset"]
assert sfx["entries"] == plain["entries"]
EOF
kivx l -v setup.exe "src/Über/жизнь.txt"
has_line out.txt "Name: $(native 'src/Über/жизнь.txt')"
has_line out.txt "Name form: unicode"
has_line out.txt "Type: file"
has_line out.txt "Size: $(stat -c %s "src/Über/жизнь.txt")"
has_line out.txt "Method: m0 (stored), version 20"  # packing would not make it smaller
has_line out.txt "CRC-32: $(python3 -c 'import zlib; print("%08X" % zlib.crc32(open("src/Über/жизнь.txt","rb").read()))')"
has_line out.txt "Modified: 2021-03-04 05:06:07"
has_line out.txt "Encrypted: no"
has_line out.txt "Split: no"
has_line out.txt "Comment: no"
grep -qE '^Archive offset: [0-9]+$' out.txt || fail "no archive offset: $(cat out.txt)"

# --- Packing names outside the ANSI code page ---------------------------------------------
# Folders with such names keep their contents, and a set of volumes named so is written under
# its own name and read back volume after volume (kivpack.exe reads the UTF-16 command line, as
# kivx.exe does).
mkdir -p "utree/Привет/中文" && echo a >"utree/Привет/x.txt" && echo b >"utree/Привет/中文/y.txt"
head -c 200000 /dev/urandom >"utree/Привет/中文/big.bin"
uset=архив
kivpack a -m0 -v 64k "$uset.kiv" utree || fail "kivpack of utree"
[ -f "$uset.part1.kiv" ] && [ -f "$uset.part4.kiv" ] || fail "volumes not named as asked: $(ls)"
kivx x -o uout "$uset.part1.kiv"
[ $rc = 0 ] || fail "kivx x $uset.part1.kiv: exit $rc $(cat err.txt)"
diff -r utree uout/utree || fail "the Unicode tree did not come back whole"
# kivpack installed in a folder of such a name finds the module beside itself.
if [ "$IS_WIN32" = 1 ]; then
  mkdir "bin Привет中文" && cp "$BUILD/tools/kivpack.exe" "$BUILD/app/gui/kivsfx.exe" "bin Привет中文/"
  "$WINE_RUN" "bin Привет中文/kivpack.exe" sfx "уст.exe" utree >/dev/null 2>sfx.err ||
    fail "kivpack.exe in a Unicode folder: $(cat sfx.err)"
  kivx t "уст.exe"
  [ $rc = 0 ] || fail "kivx t уст.exe: exit $rc $(cat err.txt)"
fi

# --- The progress line ---------------------------------------------------------------------
# Without a terminal there is none.
kivx x -o quiet fixed.kiv
grep -q $'\r' err.raw && fail "progress on a file: $(cat -v err.raw)"
grep -q '%' err.txt && fail "progress on a file: $(cat err.txt)"
# A set of volumes whose second volume turns up only after the prompt for it has waited a
# second: the line after it knows the rate and the time left, and no line is wider than the
# terminal allows. Under Wine the terminal is kivx.exe's console. Only big.bin is asked for:
# the total is its size (2.86 MiB) from the first line on, not the packed bytes of a volume
# nor the size of what is not extracted, and every line has the same layout.
head -c 3000000 /dev/urandom >big.bin
head -c 700000 /dev/urandom >other.bin
kivpack a -m0 -v 1m vol.kiv big.bin other.bin || fail "kivpack -v"
mkdir aside && mv vol.part2.kiv aside/
cmd="stty cols 72 rows 50; $(printf '%q ' "${KIVX[@]}") x -o progress vol.part1.kiv big.bin"
answer() {
  for _ in $(seq 300); do
    grep -q 'is missing' tty.raw 2>/dev/null && break
    sleep 0.2
  done
  sleep 1
  mv aside/vol.part2.kiv .
  printf '\r'
}
answer | script -qec "$cmd" /dev/null >tty.raw 2>/dev/null
cmp big.bin progress/big.bin || fail "progress run: wrong data $(cat -v tty.raw)"
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' tty.raw | tr '\r' '\n' >tty.lines
grep -qE '^(\[[#.]{20}\])? +[0-9]+% +[0-9.]+ [KM]iB / 2\.86 MiB +[0-9.]+ [KM]iB/s +[0-9]+:[0-9]{2} left  big\.bin *$' tty.lines ||
  { cat -v tty.raw >&2; fail "no progress line with rate and time left"; }
python3 - tty.lines <<'EOF' || { cat -v tty.raw >&2; fail "progress lines"; }
import sys
shapes = set()
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.rstrip("\n").rstrip(" ")
    assert len(line) <= 71, "wider than the terminal: " + line
    if "%" not in line:
        continue
    assert " / 2.86 MiB " in line, "a total other than big.bin's size: " + line
    # Where each figure ends and where the name begins: the same on every line.
    shapes.add(tuple(line.find(mark) for mark in ("%", " / ", "/s", " left", "big.bin")))
assert len(shapes) == 1, "the layout changed: %s" % shapes
EOF
grep -q 'Extracted 1 entry from vol.part1.kiv' tty.lines || fail "progress run: $(cat -v tty.raw)"

# --- Help ----------------------------------------------------------------------------------
for c in l x t; do
  kivx "$c" --help
  [ $rc = 0 ] || fail "kivx $c --help: exit $rc"
  grep -q "^Usage: kivx $c " out.txt || fail "kivx $c --help: $(cat out.txt)"
  grep -q -- '-x MASK' out.txt || fail "kivx $c --help names no -x"
done
kivx --help
grep -q 'kivx COMMAND' out.txt || fail "kivx --help"
echo ok
