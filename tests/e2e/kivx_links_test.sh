# Symbolic links that are already in the destination (POSIX): kivx never writes through
# one. A folder link in the way of an archived folder is refused (or, with -y, replaced by
# a real folder); a link in the place of a file is kept like any existing file, or replaced
# by the file with -y; a dangling link is an existing name too. Nothing lands outside.
. "$(dirname "$0")/lib.sh"
need_host
[ -x "$BUILD/tools/kivx" ] || fail "no $BUILD/tools/kivx"
kivpack() { "$BUILD/tools/kivpack" "$@" >/dev/null 2>&1; }
kivx() { timeout 60 "$BUILD/tools/kivx" "$@" </dev/null >"$WORK/.kivx.out" 2>"$WORK/.kivx.err"; }
errors() { cat "$WORK/.kivx.err"; }

cd "$WORK" || fail "no work folder"
mkdir -p src/docs src/a/b elsewhere outside
printf 'root:x:0:0\n' > src/docs/passwd
printf 'from the archive\n' > src/file.txt
printf 'new\n' > src/new.txt
printf 'deep\n' > src/a/b/c.txt
(cd src && kivpack a ../links.kiv docs file.txt new.txt a) || fail "kivpack"
(cd src && kivpack a ../deep.kiv a/b/c.txt) || fail "kivpack deep"
printf 'precious\n' > outside/target.txt

fresh() {  # fresh DIR: a destination holding the links
  rm -rf "$1" && mkdir -p "$1/a"
  ln -s "$WORK/elsewhere" "$1/docs"
  ln -s "$WORK/outside/target.txt" "$1/file.txt"
  ln -s "$WORK/outside/created.txt" "$1/new.txt"
  ln -s "$WORK/outside" "$1/a/b"
}
untouched() {
  [ -z "$(ls -A elsewhere)" ] || fail "$1: written through the folder link: $(ls elsewhere)"
  [ "$(cat outside/target.txt)" = precious ] || fail "$1: written through the file link"
  [ ! -e outside/created.txt ] || fail "$1: created through the dangling link"
  [ ! -e outside/c.txt ] || fail "$1: written through the deeper link"
}

# Without a switch the links stay, like any existing name, and nothing is written through.
fresh dest
kivx x -o dest links.kiv; rc=$?
untouched "kept"
[ $rc = 9 ] || fail "kept: exit $rc $(errors)"
errors | grep -q 'Cannot create .*docs' || fail "kept: no message for docs: $(errors)"
[ -L dest/file.txt ] && [ -L dest/new.txt ] && [ -L dest/docs ] || fail "kept: links removed"

# The archive's names only below the link: the link is never taken as the way down.
fresh dest2
kivx x -o dest2 deep.kiv; rc=$?
untouched "deep"
[ $rc = 9 ] || fail "deep: exit $rc $(errors)"
errors | grep -q 'Cannot create dest2.a.b.c\.txt' || fail "deep: $(errors)"

# -y replaces the links with the archived files and folders.
fresh dest3
kivx x -y -o dest3 links.kiv || fail "-y: exit $? $(errors)"
untouched "-y"
for f in docs/passwd file.txt new.txt a/b/c.txt; do
  cmp "src/$f" "dest3/$f" || fail "-y: $f"
  [ ! -L "dest3/$f" ] || fail "-y: $f is still a link"
done
[ ! -L dest3/docs ] && [ -d dest3/docs ] || fail "-y: docs is no folder"

# A hard link in the place of a file is replaced too, not written through.
mkdir dest4 && ln outside/target.txt dest4/file.txt
kivx x -y -o dest4 links.kiv || fail "hard link: exit $? $(errors)"
[ "$(cat outside/target.txt)" = precious ] || fail "written through the hard link"
cmp src/file.txt dest4/file.txt || fail "hard link: file.txt"

# Into the current folder, the same.
fresh here
(cd here && kivx x ../links.kiv); rc=$?
untouched "current folder"
[ $rc = 9 ] || fail "current folder: exit $rc"

# A link named by the user as the destination is the user's choice and is followed.
mkdir real && ln -s real chosen
kivx x -o chosen deep.kiv || fail "linked destination: exit $? $(errors)"
cmp src/a/b/c.txt real/a/b/c.txt || fail "linked destination"
echo ok
