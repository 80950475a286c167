# Installers made by kivpack.exe in one step under Wine (the module found beside it in the build
# tree), with their own icon, version information and each execution level, run silently and
# extract; signed afterwards by osslsigncode (the order for signing outside kivpack), the
# installer still finds its archive, extracts and runs. A solid installer in groups (each a
# chain of its own) extracts every file exactly.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
need_win32
need_display
[ -f "$BUILD/tools/kivpack.exe" ] || fail "no $BUILD/tools/kivpack.exe"
command -v convert >/dev/null || skip "needs ImageMagick's convert"
kivpack() { "$WINE_RUN" "$BUILD/tools/kivpack.exe" "$@"; }
cd "$WORK" || fail "no work folder"

mkdir -p app/doc
seq 1 20000 > app/doc/numbers.txt
printf 'tools\n' > app/tools.exe
printf 'Path=.\\inst\r\nSilent=1\r\n' > setup.txt
# Red with a blue disc: the caption shows the disc's middle in blue.
convert -size 64x64 xc:red -fill blue -draw "circle 32,32 32,8" -define icon:auto-resize=48,32,16 app.ico ||
  fail "convert made no icon"

run_silent() {  # run_silent INSTALLER: extracts into a fresh folder, exit code 0
  rm -rf out && mkdir out
  (cd out && "$WINE_RUN" "../$1" /s)
  local rc=$?
  [ "$rc" = 0 ] || fail "$1: exit code $rc"
  cmp out/inst/app/doc/numbers.txt app/doc/numbers.txt || fail "$1: extracted file differs"
}

for level in asInvoker highestAvailable requireAdministrator; do
  kivpack sfx -z setup.txt --icon app.ico --version "ProductName=Ombrix $level" --version ProductVersion=1.2.3.4 \
    --elevation $level "$level.exe" app > /dev/null || fail "kivpack.exe sfx --elevation $level: exit $?"
  if command -v wrestool >/dev/null; then
    wrestool -x --raw -t24 "$level.exe" | grep -q "level=\"$level\"" || fail "$level.exe: manifest"
    [ "$(wrestool -l "$level.exe" | grep -c -- '--type=3 ')" = 3 ] || fail "$level.exe: not three icon images"
  fi
  run_silent "$level.exe"
done

# Solid in groups of 16k: several chains, each starting with an entry that is not solid.
mkdir -p grouped/a grouped/b
for i in 1 2 3 4 5 6; do
  seq "$i" 3 $((9000 * i)) > "grouped/a/part$i.txt"
  seq 1 "$i" 40000 | sed 's/$/ b/' > "grouped/b/part$i.log"
done
cp app/tools.exe grouped/
kivpack sfx -s -sg 16k -m3 -z setup.txt grouped.exe grouped > /dev/null || fail "kivpack.exe sfx -s -sg 16k: exit $?"
starts=$("$WINE_RUN" "$BUILD/tools/kivx.exe" l grouped.exe 2>/dev/null | tr -d '\r' |
  awk '$7 !~ /^D/ && $6 != "m0" && substr($7, 2, 1) == "-"' | wc -l)
[ "$starts" -ge 3 ] || fail "grouped.exe: $starts chains, wanted several"
rm -rf out && mkdir out
(cd out && "$WINE_RUN" ../grouped.exe /s) || fail "grouped.exe: exit code $?"
diff -r grouped out/inst/grouped >&2 || fail "grouped.exe: extracted tree differs"

# The start dialog wears the new icon (the module loads icon 100).
kivpack sfx --icon app.ico shown.exe app > /dev/null || fail "kivpack.exe sfx --icon"
start_win shown.exe
wait_window "Ombrix self-extracting archive" || fail "no start dialog"
eval "$(xdotool getwindowgeometry --shell "$win")"
shot kivpack_sfx_icon
pixel=$(convert "$SHOTS/kivpack_sfx_icon.png" -crop "1x1+$((X + 12))+$((Y + 12))" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:)
keys Escape
wait_exit || fail "the start dialog did not end"
[ "$pixel" = "0,0,255" ] || fail "the caption's icon is not the new one (pixel $pixel)"

command -v osslsigncode >/dev/null && command -v openssl >/dev/null || skip "needs osslsigncode and openssl for the signed run"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=kivsfx test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null || fail "openssl req"
osslsigncode sign -certs cert.pem -key key.pem -h sha256 -in asInvoker.exe -out signed.exe > /dev/null ||
  fail "osslsigncode sign"
osslsigncode verify -CAfile cert.pem signed.exe > verify.txt 2>&1 || fail "osslsigncode verify: $(cat verify.txt)"
run_silent signed.exe
echo ok
