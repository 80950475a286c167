# kivpack sfx on the host: the one-step form finds the module of the build tree by itself, the
# older forms still work, and the installer's icon, version information, manifest, section
# table and checksum read back with tools that are not ours (wrestool, objdump, osslsigncode).
# Damaged input is refused without leaving a file behind.
. "$(dirname "$0")/lib.sh"
need_host
module="$BUILD/../win32/app/gui/kivsfx.exe"
[ -f "$module" ] || skip "needs the module of the win32 build ($module)"
for t in wrestool i686-w64-mingw32-objdump osslsigncode openssl convert python3; do
  command -v $t >/dev/null || skip "needs $t"
done
kivpack() { "$BUILD/tools/kivpack" "$@"; }
kivx() { "$BUILD/tools/kivx" "$@"; }
cd "$WORK" || fail "no work folder"

mkdir -p app/doc
printf 'tools\n' > app/tools.exe
seq 1 5000 > app/doc/readme.txt
printf 'Title=Ombrix Tools\r\nPath=.\\inst\r\nSilent=1\r\n' > setup.txt
convert -size 64x64 xc:red -fill blue -draw "circle 32,32 32,8" -define icon:auto-resize=256,48,32,16 app.ico ||
  fail "convert made no icon"

# --help everywhere; a usage error is exit code 2.
for c in "" a sfx; do
  kivpack $c --help > help.txt || fail "kivpack $c --help: exit $?"
  grep -q Usage help.txt || fail "kivpack $c --help printed no usage"
done
kivpack sfx --icon > /dev/null 2>&1; [ $? = 2 ] || fail "--icon without a value is no usage error"

# One step: packs, finds the module beside the build's kivpack, edits the copy.
kivpack sfx -z setup.txt -m5 --icon app.ico --elevation highestAvailable \
  --version "ProductName=Ombrix Tools" --version ProductVersion=2.1.0.7 --version "CompanyName=Ombrix AB" \
  --version "LegalCopyright=© 2026 Ombrix" --version "FileDescription=Ombrix Tools Setup" \
  setup.exe app > out.txt 2>&1 || fail "one-step kivpack sfx: exit $? $(cat out.txt)"
kivx l setup.exe > list.txt || fail "kivx l setup.exe"
grep -q 'Flags: comment' list.txt || fail "no script in the installer: $(cat list.txt)"
grep -qE ' 2 files, 2 folders$' list.txt || fail "listing: $(cat list.txt)"
kivx t setup.exe > /dev/null || fail "kivx t setup.exe"

# Icon group 100 holds every image of the .ico: wrestool rebuilds the same file (and pads it
# with as many zero bytes as the group has).
wrestool -l setup.exe > res.txt
grep -q -- '--type=14 --name=100 ' res.txt || fail "no icon group 100: $(cat res.txt)"
[ "$(grep -c -- '--type=3 ' res.txt)" = 4 ] || fail "not four icon images: $(cat res.txt)"
wrestool -x -t14 -n100 setup.exe > back.ico || fail "wrestool could not extract the icon"
cmp -n "$(stat -c %s app.ico)" back.ico app.ico || fail "the icon read back differs from app.ico"

wrestool -x --raw -t16 setup.exe > version.bin || fail "no version information"
python3 - version.bin <<'PY' || fail "version information read back wrong"
import sys
data = open(sys.argv[1], "rb").read()
for s in ["VS_VERSION_INFO", "Ombrix Tools", "2.1.0.7", "Ombrix AB", "\u00a9 2026 Ombrix", "Ombrix Tools Setup",
          "FileVersion"]:
    assert (s + "\0").encode("utf-16le") in data, s
# The fixed part: signature, then file and product version 2.1.0.7.
i = data.index(b"\xbd\x04\xef\xfe")
assert data[i + 8:i + 24] == bytes([1, 0, 2, 0, 7, 0, 0, 0, 1, 0, 2, 0, 7, 0, 0, 0]), data[i:i + 24].hex()
PY
wrestool -x --raw -t24 setup.exe > manifest.xml
grep -q 'requestedExecutionLevel level="highestAvailable"' manifest.xml || fail "execution level: $(cat manifest.xml)"
grep -q 'longPathAware' manifest.xml || fail "the manifest lost the rest"

# Section table and headers as objdump reads them: .rsrc and the .reloc moved behind it,
# SizeOfImage, the resource directory and the checksum over the whole file.
python3 - setup.exe "$module" <<'PY' || fail "headers do not add up"
import subprocess, struct, sys
path, module = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
dump = subprocess.run(["i686-w64-mingw32-objdump", "-h", "-p", path], capture_output=True, text=True).stdout
fields = {}
for line in dump.splitlines():
    parts = line.split()
    if len(parts) == 2 and parts[0] in ("SizeOfImage", "CheckSum", "SectionAlignment", "ImageBase"):
        fields[parts[0]] = int(parts[1], 16)
    if len(parts) >= 5 and parts[1] == "Resource" and parts[0] == "Entry":
        pass
sections = []
for line in dump.splitlines():
    p = line.split()
    if len(p) >= 6 and p[0].isdigit() and p[1].startswith("."):
        sections.append((p[1], int(p[2], 16), int(p[3], 16) - fields["ImageBase"], int(p[5], 16)))
names = [s[0] for s in sections]
assert names[-2:] == [".rsrc", ".reloc"], names
align = fields["SectionAlignment"]
last = sections[-1]
assert fields["SizeOfImage"] == (last[2] + last[1] + align - 1) // align * align, (fields, last)
rsrc, reloc = sections[-2], sections[-1]
assert reloc[2] >= rsrc[2] + rsrc[1], (rsrc, reloc)
pe = struct.unpack_from("<I", data, 0x3C)[0]
rva, size = struct.unpack_from("<II", data, pe + 24 + 96 + 16)
assert (rva, size) == (rsrc[2], rsrc[1]), (rva, size, rsrc)
off = pe + 24 + 64
s = 0
for i in range(0, len(data), 2):
    if i in (off, off + 2):
        continue
    s += data[i] | (data[i + 1] << 8 if i + 1 < len(data) else 0)
    s = (s & 0xFFFF) + (s >> 16)
s = ((s & 0xFFFF) + (s >> 16)) + len(data)
assert fields["CheckSum"] == s, (hex(fields["CheckSum"]), hex(s))
# The relocations moved with their section, byte for byte.
orig = open(module, "rb").read()
odump = subprocess.run(["i686-w64-mingw32-objdump", "-h", module], capture_output=True, text=True).stdout
for line in odump.splitlines():
    p = line.split()
    if len(p) >= 6 and p[1] == ".reloc":
        osize, ooff = int(p[2], 16), int(p[5], 16)
assert orig[ooff:ooff + osize] == data[reloc[3]:reloc[3] + reloc[1]]
PY

# A script whose Path lies under Program Files asks for administrator rights unless told.
printf 'Path=Ombrix\\Tools\r\n' > pf.txt
kivpack sfx -z pf.txt pf.exe app 2> pf.err || fail "kivpack sfx pf.exe"
grep -q 'administrator' pf.err || fail "no note on the elevation"
wrestool -x --raw -t24 pf.exe | grep -q 'level="requireAdministrator"' || fail "Program Files: not requireAdministrator"
printf 'Path=Ombrix\\Tools\r\nTempMode\r\n' > tm.txt
kivpack sfx -z tm.txt tm.exe app 2>/dev/null || fail "kivpack sfx tm.exe"
wrestool -x --raw -t24 tm.exe | grep -q 'level="asInvoker"' || fail "TempMode: not asInvoker"
# The module's own Path rule: ".\x" under the start folder, "\x" and "C:\x" as they are,
# anything else under Program Files; the last Path holds, also one inside a Text block.
while IFS='|' read -r script want; do
  printf '%b' "$script" > lvl.txt
  kivpack sfx -z lvl.txt lvl.exe app/tools.exe 2>/dev/null || fail "kivpack sfx for $script"
  wrestool -x --raw -t24 lvl.exe | grep -q "level=\"$want\"" || fail "$script: not $want"
done <<'EOF'
Path=.\\inst\r\n|asInvoker
Path=\\Tools\r\n|asInvoker
Path=D:\\Tools\r\n|asInvoker
Path=C:\\Program Files\\Tools\r\n|requireAdministrator
Path=%ProgramFiles%\\Tools\r\n|requireAdministrator
Path=%APPDATA%\\Tools\r\n|asInvoker
Path="Ombrix Tools"\r\n|requireAdministrator
Path=Tools\r\nPath=.\\here\r\n|asInvoker
Text\r\n{\r\nPath=Tools\r\n}\r\n|requireAdministrator
Title=Tools\r\n|asInvoker
EOF
kivpack a -z pf.txt pf.kiv app && kivpack sfx pf.kiv pf3.exe 2>/dev/null || fail "kivpack sfx pf.kiv pf3.exe"
wrestool -x --raw -t24 pf3.exe | grep -q 'level="requireAdministrator"' || fail "from an archive: not requireAdministrator"
kivpack -z pf.txt pf2.exe app > /dev/null 2>&1; [ $? = 2 ] || fail "a pack option before the command"
kivpack sfx -z pf.txt --elevation asInvoker pf2.exe app 2>/dev/null || fail "kivpack sfx pf2.exe"
wrestool -x --raw -t24 pf2.exe | grep -q 'level="asInvoker"' || fail "--elevation did not win"

# A progress line on a terminal (bytes, rate, time left), nothing when piped.
if command -v script >/dev/null; then
  head -c 12000000 /dev/urandom > app/noise.bin  # long enough for the line's first draw
  script -qc "'$BUILD/tools/kivpack' sfx -m1 tty.exe app" /dev/null > tty.txt || fail "kivpack sfx on a terminal"
  tr '\r' '\n' < tty.txt | grep -qE '[0-9]+% +[0-9.]+ [KM]iB / [0-9.]+ [KM]iB' || fail "no progress line: $(cat -v tty.txt)"
  kivpack sfx -m1 piped.exe app > piped.txt 2>&1 || fail "kivpack sfx piped"
  [ ! -s piped.txt ] || fail "kivpack printed while piped: $(cat piped.txt)"
  rm app/noise.bin
fi

# The older forms: an archive and the installer; the module named first.
kivpack a -z setup.txt app.kiv app || fail "kivpack a"
kivpack sfx app.kiv two.exe || fail "kivpack sfx ARCHIVE OUT"
kivpack sfx "$module" app.kiv three.exe -t /dev/null || fail "kivpack sfx MODULE ARCHIVE OUT"
kivpack sfx --module "$module" --version ProductVersion=3 app.kiv four.exe || fail "kivpack sfx --module"
for f in two three four; do
  kivx l $f.exe | grep -qE ' 2 files, 2 folders$' || fail "$f.exe lists no archive"
done
# An installer made before, named first, is replaced by a new one (not taken as the module).
cp two.exe again.exe
kivpack sfx again.exe app.kiv app/tools.exe || fail "kivpack sfx over an old installer"
kivx l again.exe | grep -qE ' app\.kiv$' || fail "again.exe does not hold app.kiv: $(kivx l again.exe)"
# An archive in the place of OUT is never overwritten by the one-step form.
kivpack sfx -m3 app.kiv app > /dev/null 2>&1; [ $? = 2 ] || fail "one-step form over an archive"
kivx l app.kiv > /dev/null || fail "app.kiv was damaged"

# Refusals leave nothing behind.
head -c 100 app.ico > bad.ico
refused() {  # refused OUT ARGS...: exit code 2 and no OUT
  local out=$1; shift
  kivpack sfx "$@" > /dev/null 2>&1; local rc=$?
  [ $rc = 2 ] || fail "kivpack sfx $*: exit $rc, want 2"
  [ ! -e "$out" ] && [ ! -e "$out.unsigned" ] || fail "kivpack sfx $* left $out behind"
}
refused r1.exe --icon bad.ico r1.exe app
refused r2.exe --version Productname=x --version Colour=red r2.exe app
refused r3.exe --elevation administrator r3.exe app
refused r4.exe --module app/tools.exe --icon app.ico r4.exe app
refused r5.exe --sign missing.pem missing.key r5.exe app
refused r6.exe --timestamp http://127.0.0.1:9/ r6.exe app

# Signed: osslsigncode accepts it, and the archive is still found in front of the certificate.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=kivsfx test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null || fail "openssl req"
kivpack sfx -z setup.txt --icon app.ico --version ProductVersion=2.1 --sign cert.pem key.pem signed.exe app \
  > sign.txt 2>&1 || fail "signing: $(cat sign.txt)"
[ ! -e signed.exe.unsigned ] || fail "the unsigned copy was left behind"
osslsigncode verify -CAfile cert.pem signed.exe > verify.txt 2>&1 || fail "osslsigncode verify: $(cat verify.txt)"
kivx l signed.exe | grep -qE ' 2 files, 2 folders$' || fail "the signed installer lists no archive"
kivx x -o signed-out signed.exe > /dev/null || fail "kivx x signed.exe"
cmp signed-out/app/doc/readme.txt app/doc/readme.txt || fail "extracted file differs"
# A key under a password, read from a file (never from the command line).
printf 'secret words\n' > key.pass
openssl pkey -in key.pem -aes256 -passout file:key.pass -out key.enc 2>/dev/null || fail "openssl pkey"
kivpack sfx --sign cert.pem key.enc --sign-password key.pass locked.exe app > sign2.txt 2>&1 ||
  fail "signing with a password: $(cat sign2.txt)"
osslsigncode verify -CAfile cert.pem locked.exe > /dev/null 2>&1 || fail "osslsigncode verify locked.exe"
echo ok
