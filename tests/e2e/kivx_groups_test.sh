# kivx -mtN on a solid archive in several groups (the chain starts again after each file that
# goes stored): with one, two and three threads kivx x and kivx t print the same lines in the
# same order, end with the same code and leave the same tree, also when the archive is
# damaged, with a mask and with a password; so they do on an archive that is not solid, whose
# entries are decoded on the threads when every entry is taken.
. "$(dirname "$0")/lib.sh"
need_host
kivpack() { timeout 300 "$BUILD/tools/kivpack" "$@" </dev/null >/dev/null 2>&1; }
kivx() { timeout 120 "$BUILD/tools/kivx" "$@" </dev/null; }

cd "$WORK" || fail "no work folder"
mkdir -p src/a src/b || fail "mkdir"
for i in 1 2 3 4 5 6; do
  cat "$SRC"/unpack/*.cpp > "src/a/text$i.txt" || fail "making text"
  echo "file $i" >> "src/a/text$i.txt"
  # Noise goes stored, and the next text starts a new group.
  head -c 300000 /dev/urandom > "src/a/text$i-noise.txt" || fail "making noise"
done
cat "$SRC"/pack/*.cpp > src/b/code.txt || fail "making text"
# Groups of about 256 KB where kivpack makes them (-sg); else one chain, and kivx must still
# give the same with every -mt.
groups=
"$BUILD/tools/kivpack" a --help 2>&1 | grep -q -- '-sg' && groups="-sg 256k"
# shellcheck disable=SC2086
kivpack a -m3 -s $groups grouped.kiv src || fail "kivpack a -s $groups: exit $?"
# shellcheck disable=SC2086
kivpack a -m3 -s $groups -psecret locked.kiv src || fail "kivpack a -s -p: exit $?"
kivpack a -m3 single.kiv src || fail "kivpack a: exit $?"
damage() {  # damage ARCHIVE COPY: two bytes changed inside the data
  cp "$1" "$2"
  local size
  size=$(stat -c %s "$2")
  for at in $((size / 3)) $((size * 2 / 3)); do
    printf '\x55' | dd of="$2" bs=1 seek="$at" conv=notrunc status=none
  done
}
damage grouped.kiv damaged.kiv
damage single.kiv single-damaged.kiv

for c in "plain|x|grouped.kiv" "test|t|grouped.kiv" "damaged|x|damaged.kiv" "damaged-test|t|damaged.kiv" \
         "mask|x|grouped.kiv|*text3*" "password|x|locked.kiv|-psecret" \
         "single|x|single.kiv" "single-damaged|x|single-damaged.kiv" "single-mask|x|single.kiv|*text3*"; do
  IFS='|' read -r name cmd archive extra <<< "$c"
  for n in 1 2 3; do
    rm -rf "out$n"
    set -- "$cmd" -mt$n
    [ "$cmd" = x ] && set -- "$@" -o "out$n"
    case $extra in -p*) set -- "$@" "$extra" "$archive" ;; "") set -- "$@" "$archive" ;; *) set -- "$@" "$archive" "$extra" ;; esac
    kivx "$@" > "$name-$n.out" 2> "$name-$n.err"
    echo $? > "$name-$n.code"
    [ "$cmd" = x ] && { (cd "out$n" 2>/dev/null && find . -type f -exec md5sum {} + | sort) > "$name-$n.tree"; }
  done
  for n in 2 3; do
    for part in out err code tree; do
      [ -f "$name-1.$part" ] || continue
      cmp -s "$name-1.$part" "$name-$n.$part" ||
        fail "$name: -mt$n differs from -mt1 in $part: $(diff "$name-1.$part" "$name-$n.$part" | head -5)"
    done
  done
  case $name in
    plain|test|password|single) [ "$(cat "$name-1.code")" = 0 ] || fail "$name: exit $(cat "$name-1.code") $(cat "$name-1.err")" ;;
    *damaged*) [ "$(cat "$name-1.code")" = 0 ] && fail "$name: the damage went unnoticed" ;;
  esac
done
kivx x -mt2 -o whole grouped.kiv >/dev/null || fail "kivx x -mt2: exit $?"
diff -r src whole/src || fail "kivx x -mt2 left another tree"
exit 0
