# Installer scripts as authors write them: UTF-8 (with or without a byte order mark) or a
# code page, stored as a UTF-16 comment when they go beyond ASCII; a warning for each
# character the target code pages lack; the build-time script check with every finding and
# --strict; plain-text and HTML licences. The comment's bytes are read back by hand.
. "$(dirname "$0")/lib.sh"
need_host
command -v python3 >/dev/null || skip "needs python3"
command -v iconv >/dev/null || skip "needs iconv"
kivpack() { "$BUILD/tools/kivpack" "$@"; }
kivx() { "$BUILD/tools/kivx" "$@"; }
cd "$WORK" || fail "no work folder"
mkdir -p app/bin
printf 'x\n' > app/bin/tool.exe

# The stored CMT sub-block decoded without our reader: its attribute bit 0x01 and its text.
stored_comment() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = data.index(b'Kiv!\x1a\x07\x00') + 7
pos += struct.unpack_from('<H', data, pos + 5)[0]          # past the main header
while pos < len(data):
    crc, kind, flags, size = struct.unpack_from('<HBHH', data, pos)
    if kind == 0x7A:
        packed = struct.unpack_from('<I', data, pos + 7)[0]
        method = data[pos + 25]; name_len = struct.unpack_from('<H', data, pos + 26)[0]
        attr = struct.unpack_from('<I', data, pos + 28)[0]
        name = data[pos + 32:pos + 32 + name_len]
        if name == b'CMT':
            assert method == 0x30, 'the test packs comments stored'
            body = data[pos + size:pos + size + packed]
            text = body.decode('utf-16-le') if attr & 1 else body.decode('latin-1')
            sys.stdout.write('%d\n%s' % (attr & 1, text))
            sys.exit(0)
    pos += size + (struct.unpack_from('<I', data, pos + 7)[0] if flags & 0x8000 else 0)
sys.exit('no comment')
PY
}

# --- Encodings: German, Russian and Chinese in UTF-8, with a BOM and without -------------
text='Title=Größe – Установка 安装
Path=.\Größe
'
printf '%s' "$text" > utf8.txt
printf '\xef\xbb\xbf%s' "$text" > bom.txt
for script in utf8.txt bom.txt; do
  kivpack a -m0 -z $script s.kiv app/ 2> err.txt || fail "$script: exit $?"
  stored_comment s.kiv > got.txt || fail "$script: no comment"
  [ "$(head -1 got.txt)" = 1 ] || fail "$script: the comment is not UTF-16"
  [ "$(tail -n +2 got.txt)" = "${text%?}" ] || fail "$script: stored $(cat got.txt)"
  [ "$(kivx c s.kiv)" = "${text%?}" ] || fail "$script: kivx c gave $(kivx c s.kiv)"
  # Default target 1252: the eight distinct Cyrillic letters and both Chinese ones, once each.
  [ "$(grep -c 'has no form in code page 1252' err.txt)" = 10 ] || fail "$script warnings: $(cat err.txt)"
  grep -q "^kivpack: $script:1: warning: \"安\" (U+5B89)" err.txt || fail "no line named: $(cat err.txt)"
done
# Every listed code page must have a character: 1251 lacks ö and ß, 1252 the Cyrillic letters.
kivpack a -m0 -z utf8.txt --target-codepages 1252,1251 s.kiv app/ 2> err.txt || fail "1252,1251: exit $?"
[ "$(grep -c 'has no form' err.txt)" = 12 ] || fail "1252,1251 warnings: $(cat err.txt)"
grep -q '"安" (U+5B89) has no form in code page 1252, 1251' err.txt || fail "the code pages are not named: $(cat err.txt)"
grep -q '"ö" (U+00F6) has no form in code page 1251:' err.txt || fail "ö: $(cat err.txt)"
kivpack a -m0 -z utf8.txt --target-codepages 936 s.kiv app/ 2> err.txt || fail "936: exit $?"
grep -q '安' err.txt && fail "936 lacks 安? $(cat err.txt)"
kivpack a --target-codepages 1252,nope s.kiv app/ 2> err.txt; [ $? = 2 ] || fail "a bad code page list is taken"

# A script that is no UTF-8: the ANSI code page, or the one --script-codepage names.
printf 'Title=Установка\r\n' | iconv -f UTF-8 -t CP1251 > cp1251.txt
kivpack a -m0 -z cp1251.txt --script-codepage 1251 --target-codepages 1251 s.kiv app/ 2> err.txt || fail "1251: $?"
[ ! -s err.txt ] || fail "1251 script warned: $(cat err.txt)"
[ "$(kivx c s.kiv)" = "$(printf 'Title=Установка\r')" ] || fail "cp1251 script read as $(kivx c s.kiv | od -c)"
printf 'Title=Gr\xf6\xdfe\r\n' > cp1252.txt
kivpack a -m0 -z cp1252.txt s.kiv app/ 2> err.txt || fail "1252: $?"
[ "$(kivx c s.kiv)" = "$(printf 'Title=Größe\r')" ] || fail "cp1252 script read as $(kivx c s.kiv)"
# ASCII stays narrow text, as it always was.
printf 'Title=Tools\r\nPath=.\\t\r\n' > ascii.txt
kivpack a -m0 -z ascii.txt s.kiv app/ || fail "ascii: $?"
[ "$(stored_comment s.kiv | head -1)" = 0 ] || fail "an ASCII script is stored as UTF-16"

# --- The script check: each finding with its line, a table of cases ----------------------
while IFS='|' read -r line expect; do
  printf 'Title=x\r\n%s\r\n' "$line" > check.txt
  kivpack a -m0 -z check.txt s.kiv app/ 2> err.txt || fail "check '$line': exit $?"
  if [ -z "$expect" ]; then
    [ ! -s err.txt ] || fail "'$line' warned: $(cat err.txt)"
  else
    grep -qF "kivpack: check.txt:2: warning: $expect" err.txt || fail "'$line': $(cat err.txt)"
    [ "$(wc -l < err.txt)" = 1 ] || fail "'$line' gave more than one finding: $(cat err.txt)"
  fi
done <<'CASES'
Titel=Tools|unknown command "Titel" (the nearest command is Title)
Silen|unknown command "Silen" (the nearest command is Silent)
Path = x|"Path " is no command: blanks around a command's name make it plain text (write Path=...)
Press Install to go on.|
Setup=tool.exe /quiet|Setup program "tool.exe" is not in the archive (the archive holds bin/tool.exe)
Setup=bin\tool.exe /quiet|
Setup=bin/tool.exe|Setup program "bin" is not in the archive (a "/" starts the program's options: write bin/tool.exe with backslashes)
Presetup=bin\tool|
Presetup=stop.exe|Presetup program "stop.exe" is not in the archive
Setup=msiexec /i x.msi|
Setup=%SystemRoot%\x.exe|
Shortcut=P,bin\tool.exe -debug,Tools|
Shortcut=D,tool.exe|Shortcut target "tool.exe" is not in the archive (the archive holds bin/tool.exe)
Shortcut=X,bin\tool.exe|Shortcut place "X" is none of D, P, S, T: the link goes on the desktop
Path=C:\Tools<1|the Path holds "<", which a folder name cannot hold
Path=Vendor\CON\x|the Path part "CON" is a device name, not a folder
Path=Vendor\Tools.|the Path part "Tools." ends with a blank or a dot, which Windows drops
Path=%ProgramFiles%\Vendor|
Delete=..\old|Delete "..\old" reaches outside the destination folder
Delete=C:\Windows\*.tmp|Delete "C:\Windows\*.tmp" reaches outside the destination folder
Delete=*.tmp|
CASES
# Lines of a Text block are text: no unknown commands there, but Setup in one still counts.
printf 'Text\r\n{\r\nTitel=is text here\r\n}\r\nTitel=x\r\n' > block.txt
kivpack a -m0 -z block.txt s.kiv app/ 2> err.txt || fail "block: $?"
[ "$(cat err.txt)" = 'kivpack: block.txt:5: warning: unknown command "Titel" (the nearest command is Title)' ] ||
  fail "block: $(cat err.txt)"
# --strict: the findings are errors and nothing is written.
printf 'Setup=missing.exe\r\n' > strict.txt
rm -f strict.kiv
kivpack a --strict -z strict.txt strict.kiv app/ 2> err.txt; [ $? = 2 ] || fail "--strict: exit $?"
grep -q 'strict.txt:1: error: Setup program "missing.exe"' err.txt || fail "--strict: $(cat err.txt)"
[ ! -e strict.kiv ] || fail "--strict wrote the archive"

# --- Licences: plain text escaped with its lines and paragraphs; HTML as it is -----------
printf 'A <b> & "c"\nsecond  line\n\nPath=C:\\x\n}\n' > lic.txt
printf 'License=Licence\r\n' > lic_script.txt
kivpack a -m0 -z lic_script.txt --license lic.txt s.kiv app/ || fail "--license: $?"
kivx c s.kiv | tr -d '\r' > got.txt
cat > want.txt <<'WANT'
License=Licence
License
{
<p>A &lt;b&gt; &amp; &quot;c&quot;
<br>second &nbsp;line
</p>
<p>Path&#61;C:\x
<br>&#125;
</p>
}
WANT
diff want.txt got.txt || fail "plain-text licence"
printf '<html><body><p>Hi & <a href="x">bye</a></p>\nPath=C:\\x\n</body></html>\n' > lic.html
kivpack a -m0 --license lic.html s.kiv app/ || fail "--license html: $?"
kivx c s.kiv | tr -d '\r' | sed -n 3p | grep -qxF '<html><body><p>Hi & <a href="x">bye</a></p>' ||
  fail "html licence changed: $(kivx c s.kiv)"
kivx c s.kiv | tr -d '\r' | grep -qxF 'Path&#61;C:\x' || fail "a command line of an html licence acts"

# --- kivx c without a comment ------------------------------------------------------------
kivpack a -m0 plain.kiv app/ || fail "plain"
kivx c plain.kiv > out.txt 2> err.txt; [ $? = 1 ] || fail "kivx c without a comment: exit $?"
grep -q 'no comment' err.txt || fail "kivx c: $(cat err.txt)"
echo "kivpack script: all passed"
