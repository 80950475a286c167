# kivpack and data that does not pack: a file of random bytes (and files of one byte) goes
# stored, costing its header only, in a plain archive, a solid one (where the text after it
# still goes on from the text before) and with several workers; kivx lists it as stored,
# tests the archive and extracts the tree as it was. In a solid archive a file with a copy
# after it stays packed, so that the copy costs next to nothing.
. "$(dirname "$0")/lib.sh"
need_host
kivpack() { timeout 300 "$BUILD/tools/kivpack" "$@" </dev/null >/dev/null 2>&1; }
kivx() { timeout 120 "$BUILD/tools/kivx" "$@" </dev/null; }

cd "$WORK" || fail "no work folder"
mkdir -p src/docs src/media || fail "mkdir"
head -c 1048576 /dev/urandom > src/media/noise.bin || fail "making noise"
cp src/media/noise.bin src/media/noise-copy.bin || fail "copy"
printf x > src/media/one.bin
printf y > src/media/two.bin  # the same size, but too small to keep packed for a copy
cat "$SRC"/pack/*.cpp > src/docs/a.txt || fail "making text"
# Noise between two near copies of a text, in the archive's order whether sorted or not.
head -c 65536 /dev/urandom > src/docs/m.txt || fail "making noise"
{ cat src/docs/a.txt; echo "one more line"; } > src/docs/z.txt || fail "making text"

for c in "plain|-m3" "plain-best|-m5" "solid|-m3 -s" "solid-best|-m5 -s" "solid-workers|-m2 -s -mt3" "workers|-m1 -mt3"; do
  name=${c%%|*}
  opts=${c##*|}
  # shellcheck disable=SC2086
  kivpack a $opts "$name.kiv" src || fail "kivpack a $opts: exit $?"
  kivx l -v "$name.kiv" > "$name.txt" || fail "kivx l $name: exit $?"
  # Each noise entry: packed as large as its data, method m0 (stored), not solid.
  stored="media/one.bin media/two.bin docs/m.txt"
  case $name in
    solid*)
      awk '/^Name: / { name = substr($0, 7) } /^Packed size: / { if (name ~ /noise/) n += $3 }
           END { print n + 0 }' "$name.txt" > noise.size
      [ "$(cat noise.size)" -lt $((1048576 + 2000)) ] ||
        fail "$name: the copy of the noise did not refer to it ($(cat noise.size) bytes for both)" ;;
    *) stored="$stored media/noise.bin media/noise-copy.bin" ;;
  esac
  for f in $stored; do
    awk -v want="src/$f" -v what="$name" '
      /^Name: / { name = substr($0, 7) }
      /^Size: / { size = $2 }
      /^Packed size: / { packed = $3 }
      /^Method: / { method = $2 }
      /^Solid: / { if (name == want) { found = 1; if (packed != size || method != "m0" || $2 != "no") bad = 1 } }
      END { if (!found || bad) { print what ": " want " not stored as it is" > "/dev/stderr"; exit 1 } }' "$name.txt" ||
      fail "$name: $f is not stored"
  done
  kivx t "$name.kiv" >/dev/null || fail "kivx t $name: exit $?"
  kivx x -o "out-$name" "$name.kiv" >/dev/null || fail "kivx x $name: exit $?"
  diff -r src "out-$name/src" >&2 || fail "$name: extracted tree differs from the source"
done
# In the solid archives the second text goes on from the first (the noise between them is
# stored, and the window still holds the first text), so it packs to almost nothing.
for name in solid solid-best solid-workers; do
  awk '/^Name: / { name = substr($0, 7) } /^Packed size: / { if (name == "src/docs/z.txt") print $3 }' \
    "$name.txt" > b.size
  [ -s b.size ] && [ "$(cat b.size)" -lt 1000 ] ||
    fail "$name: the second text did not go on from the first ($(cat b.size) bytes)"
done
echo ok
