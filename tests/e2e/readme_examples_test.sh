# The README's kivpack examples, run as they stand against files made to fit them: the script
# of "Installer scripts" (taken from the README too), the tools/ folder of "Making an
# installer", an icon and a certificate. The script check must find nothing: every Setup,
# Presetup and Shortcut target the README's script names is in the installers.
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
commands, script = [], None
for b in blocks:
    while b and b[-1] == '': b.pop()
    if b and b[0].startswith('; tools.txt'):
        script = '\r\n'.join(b) + '\r\n'
    i = 0
    while i < len(b):
        if b[i].startswith('kivpack ') and '[' not in b[i] and 'COMMAND' not in b[i]:
            cmd = b[i]
            while cmd.endswith('\\') and i + 1 < len(b):
                i += 1
                cmd = cmd[:-1] + ' ' + b[i].strip()
            commands.append(cmd)
        i += 1
assert script and commands
open('tools.txt', 'w', encoding='utf-8', newline='').write(script)
open('commands.sh', 'w').write('\n'.join(commands) + '\n')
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
echo "readme examples: $n passed"
