# The README's kivpack examples, run as they stand against files made to fit them: the script
# of "Installer scripts" (taken from the README too), the tools/ folder of "Making an
# installer", an icon and a certificate. The script check must find nothing: every Setup,
# Presetup and Shortcut target the README's script names is in the installers. Then its kivx
# examples, against an installer and an archive that hold what they name, each with a check
# of what the README says it does; the fields of the JSON listing it shows are all there.
. "$(dirname "$0")/lib.sh"
need_host
module="$BUILD/../win32/app/gui/kivsfx.exe"
[ -f "$module" ] || skip "needs the module of the win32 build ($module)"
for t in python3 openssl osslsigncode convert; do command -v $t >/dev/null || skip "needs $t"; done
cd "$WORK" || fail "no work folder"
mkdir bin && ln -s "$BUILD/tools/kivpack" bin/kivpack && ln -s "$BUILD/tools/kivx" bin/kivx
# find_module looks beside the real kivpack, which the symbolic link leads to.
PATH="$WORK/bin:$PATH"

# The README's indented blocks: the script that begins with "; tools.txt", and every command
# that begins with "kivpack " (continuation lines joined).
python3 - "$SRC/README.md" <<'PY' || fail "cannot read the README's examples"
import sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
blocks, cur = [], []
for l in lines + ['']:
    if l.startswith('    ') or (cur and l == ''):
        cur.append(l[4:])
    else:
        if cur: blocks.append(cur)
        cur = []
commands, kivx, script, listing = [], [], None, None
for b in blocks:
    while b and b[-1] == '': b.pop()
    if b and b[0].startswith('; tools.txt'):
        script = '\r\n'.join(b) + '\r\n'
    if b and b[0].startswith('$ kivx l --json'):
        listing = '\n'.join(b[1:])
    i = 0
    while i < len(b):
        # Not the synopsis, nor a form with placeholders.
        if b[i].startswith('kivpack ') and '[' not in b[i] and 'COMMAND' not in b[i] and ' ARCHIVE' not in b[i]:
            cmd = b[i]
            while cmd.endswith('\\') and i + 1 < len(b):
                i += 1
                cmd = cmd[:-1] + ' ' + b[i].strip()
            commands.append(cmd)
        # kivx commands, also those shown with their output; not the synopsis.
        line = b[i][2:] if b[i].startswith('$ kivx ') else b[i]
        if line.startswith('kivx ') and ' ARCHIVE' not in line:
            kivx.append(line)
        i += 1
assert script and commands and kivx and listing
open('tools.txt', 'w', encoding='utf-8', newline='').write(script)
open('commands.sh', 'w').write('\n'.join(commands) + '\n')
open('kivx_commands.sh', 'w', encoding='utf-8').write('\n'.join(kivx) + '\n')
open('listing.json', 'w', encoding='utf-8').write(listing + '\n')
PY
grep -q 'tools-setup.exe tools/' commands.sh || fail "the README lost its first example: $(cat commands.sh)"

# The files the examples name.
mkdir tools build build/out build/out/app
for f in tools.exe register.exe stop_service.exe readme.txt; do printf '%s\n' "$f" > $f; cp $f tools/; done
printf 'app\n' > build/out/app/app.exe && printf 'pdb\n' > build/out/app/app.pdb
printf 'readme.txt\n' > extra-files.txt && cp readme.txt build/out/
convert -size 32x32 xc:blue -define icon:auto-resize=32,16 tools.ico || fail "no icon"
openssl req -x509 -newkey rsa:2048 -nodes -keyout codesign.key -out codesign.pem -days 2 \
  -subj "/CN=Ombrix AB" > /dev/null 2>&1 || fail "no certificate"

n=0
while IFS= read -r cmd; do
  n=$((n + 1))
  rm -f tools-setup.exe
  bash -c "$cmd" > out.txt 2>&1
  rc=$?
  [ $rc = 0 ] || fail "README example $n exit $rc: $cmd: $(cat out.txt)"
  grep -q 'warning\|error' out.txt && fail "README example $n warned: $cmd: $(cat out.txt)"
  echo "ran: $cmd"
done < commands.sh
[ $n -ge 3 ] || fail "only $n README examples found"
kivx l app.kiv | grep -q ' readme.txt$' || fail "app.kiv: $(kivx l app.kiv)"
kivx l app.kiv | grep -q 'pdb' && fail "-x left the .pdb in: $(kivx l app.kiv)"

# --- kivx ----------------------------------------------------------------------------------
# An installer with HTML under docs and docs/old and the folder src/Über with one file, and an
# archive with the folder привет, a DLL and text files named in either case.
mkdir -p kx/in/docs/old "kx/in/src/Über" kx/arc/привет kx/arc/lib
cd kx || fail "no kx"
printf '<p>a</p>\n' > in/docs/a.html && printf 'b\n' > in/docs/b.txt && printf '<p>c</p>\n' > in/docs/old/c.html
printf 'neu\n' > "in/src/Über/neu.txt"
printf 'hallo\n' > arc/привет/hallo.txt && printf 'dll\n' > arc/lib/x.dll
printf 'notes\n' > arc/NOTES.TXT && printf 'readme\n' > arc/readme.txt
printf 'Title=Docs\r\n' > script.txt
kivpack sfx -z script.txt -C in setup.exe docs src > pack.txt 2>&1 || fail "kivpack sfx for kivx: $(cat pack.txt)"
kivpack a -C arc archive.kiv привет lib NOTES.TXT readme.txt > pack.txt 2>&1 || fail "kivpack a for kivx: $(cat pack.txt)"

# Whether the last command's output holds a line with TEXT (a grep pattern).
has() { grep -q -- "$1" out.txt; }
n=0
while IFS= read -r cmd; do
  n=$((n + 1))
  bash -c "$cmd" > out.txt 2>&1
  rc=$?
  [ $rc = 0 ] || fail "README kivx example $n exit $rc: $cmd: $(cat out.txt)"
  case "$cmd" in
    "kivx x setup.exe 'docs/*.html' -x docs/old"*)
      [ -f docs/a.html ] && [ ! -e docs/b.txt ] && [ ! -e docs/old ] ||
        fail "$cmd extracted $(find docs src 2>/dev/null | sort | tr '\n' ' ')" ;;
    "kivx t archive.kiv 'привет' '*.dll'"*)
      has 'привет/hallo.txt' && has 'lib/x.dll' && ! has readme && ! has NOTES || fail "$cmd: $(cat out.txt)" ;;
    "kivx l archive.kiv '*.TXT'"*)
      has ' NOTES.TXT$' && has ' readme.txt$' && has 'привет/hallo.txt$' && ! has x.dll || fail "$cmd: $(cat out.txt)" ;;
    "kivx l --json setup.exe 'src/Über'")
      python3 - out.txt ../listing.json <<'PY' || fail "$cmd: $(cat out.txt)"
import json, re, sys
got = json.load(open(sys.argv[1], encoding='utf-8'))
shown = open(sys.argv[2], encoding='utf-8').read()
# The README's listing is cut short ("..."): every field it names is in the real one.
keys = set(got) | set().union(*(set(e) for e in got['entries']))
missing = set(re.findall(r'"(\w+)":', shown)) - keys
assert not missing, 'fields the README shows but kivx does not write: %s' % missing
assert [(e['name'], e['type']) for e in got['entries']] == [('src/Über', 'folder'), ('src/Über/neu.txt', 'file')], got
assert got['comment'] and got['files'] == 1 and got['folders'] == 1, got
PY
      ;;
    "kivx l --json setup.exe | python3"*)
      [ "$(sort out.txt | tr '\n' ' ')" = "docs/a.html docs/b.txt docs/old/c.html src/Über/neu.txt " ] ||
        fail "$cmd: $(cat out.txt)" ;;
    *) fail "a README kivx example that this test does not check: $cmd" ;;
  esac
  echo "ran: $cmd"
done < ../kivx_commands.sh
[ $n -ge 5 ] || fail "only $n README kivx examples found"
echo "readme examples passed"
