# kivpack -mtN: the archive is byte for byte the same with one, two and three workers, solid
# (one chain and in groups) and not, at the fast, normal and best levels, with LZ and PPM
# entries, filtered machine code, empty files and volumes; kivx extracts it to the source tree.
# A solid archive's groups start where their input reaches -sg. A bad -mt or -sg is refused.
. "$(dirname "$0")/lib.sh"

if [ "$IS_WIN32" = 1 ]; then
  [ -f "$BUILD/tools/kivpack.exe" ] || fail "no $BUILD/tools/kivpack.exe"
  kivpack() { "$WINE_RUN" "$BUILD/tools/kivpack.exe" "$@" </dev/null >/dev/null 2>&1; }
  kivx() { "$WINE_RUN" "$BUILD/tools/kivx.exe" "$@" </dev/null >/dev/null 2>&1; }
  program="$BUILD/tools/kivx.exe"
else
  [ -x "$BUILD/tools/kivpack" ] || fail "no $BUILD/tools/kivpack"
  kivpack() { timeout 300 "$BUILD/tools/kivpack" "$@" </dev/null >/dev/null 2>&1; }
  kivx() { timeout 120 "$BUILD/tools/kivx" "$@" </dev/null >/dev/null 2>&1; }
  program="$BUILD/tools/kivx"
fi

cd "$WORK" || fail "no work folder"
mkdir -p src/bin src/docs src/empty-dir || fail "mkdir"
cp "$program" src/bin/ || fail "copy $program"
cat "$SRC"/pack/*.cpp > src/docs/pack.txt || fail "making text"
cat "$SRC"/unpack/*.h > src/docs/unpack.txt || fail "making text"
for i in 1 2 3 4 5 6; do head -c $((i * 1500)) "$SRC/README.md" > "src/docs/part$i.txt"; done
: > src/empty.txt

# options | name
cases=(
  "-m1|fast"
  "-m3|normal"
  "-m5|best"
  "-m3 -s|solid"
  "-m5 -s|solid-best"
  "-m3 -s -sg 6k|groups"
  "-m5 -s -sg 4k -c lz|groups-best"
  "-m3 -s -sg 0|one-chain"
  "-m3 -c lz -mf-|lz"
  "-m2 -v 40k|volumes"
)
for c in "${cases[@]}"; do
  opts=${c%%|*}
  name=${c##*|}
  for n in 1 2 3; do
    mkdir -p "mt$n"
    # shellcheck disable=SC2086
    kivpack a $opts -mt$n "mt$n/$name.kiv" src || fail "kivpack a $opts -mt$n: exit $?"
  done
  for f in mt1/"$name"*; do
    b=$(basename "$f")
    cmp -s "$f" "mt2/$b" || fail "$name: -mt2 differs from -mt1 ($b)"
    cmp -s "$f" "mt3/$b" || fail "$name: -mt3 differs from -mt1 ($b)"
  done
  first=mt2/$name.kiv
  [ -f "$first" ] || first=mt2/$name.part1.kiv
  kivx x -o "out-$name" "$first" || fail "kivx x $name: exit $?"
  diff -r src "out-$name/src" >&2 || fail "$name: extracted tree differs from the source"
done

# The packed part files in the -s order (by extension, then size) with their solid flag ('S' in
# the flags column): an entry starts a group once its group's input reached 6k (6,144 bytes).
# part1..part6 are 1,500..9,000 bytes; the program before them is larger, so part1 starts a
# group; part4 follows 1,500+3,000+4,500 bytes and part6 follows 6,000+7,500, while part5
# follows 6,000 only.
solid_flags() {
  "$program" l "$1" 2>/dev/null | awk '$7 !~ /^D/ && $6 != "m0" && /part[0-9]/ { print $NF, substr($7, 2, 1) }'
}
if [ "$IS_WIN32" != 1 ]; then
  got=$(solid_flags mt1/groups.kiv | tr '\n' ' ')
  want="src/docs/part1.txt - src/docs/part2.txt S src/docs/part3.txt S src/docs/part4.txt - src/docs/part5.txt S src/docs/part6.txt - "
  [ "$got" = "$want" ] || fail "groups of 6k: got $got, want $want"
  one=$(solid_flags mt1/one-chain.kiv | tr '\n' ' ')
  case "$one" in *" -"*) fail "-sg 0 started a second chain: $one" ;; esac
fi

kivpack a -mt0 bad.kiv src && fail "-mt0 was taken"
kivpack a -s -sg 1x bad.kiv src && fail "-sg 1x was taken"
kivpack a -mtx bad.kiv src && fail "-mtx was taken"
echo ok
