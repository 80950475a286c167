# A translation block appended to the module file (where the builder puts it, in front of the
# archive) translates the start dialog's texts, the messages, and scales the dialog: 150*100
# makes it one and a half times as wide and keeps its height.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
. "$(dirname "$0")/module_lib.sh"
need_win32
need_display
command -v python3 >/dev/null || skip "needs python3 to write the block"
exe="$BUILD/app/gui/kivsfx.exe"
[ -f "$exe" ] || fail "no $exe"

# The search for the block stops at the first archive signature and takes the first marker:
# the module's own image must hold neither.
python3 - "$exe" <<'PY' || fail "the module image holds the archive signature or the marker"
import sys
image = open(sys.argv[1], "rb").read()
sys.exit(b"Kiv!\x1a\x07" in image or b"***messages**" in image)
PY

# Keys are the CRC-32 of kind ("s" message, "$" dialog), template name and English text.
python3 - "$WORK/block.txt" <<'PY'
import sys, zlib
def key(kind, text, dialog=""):
    return "%08x" % zlib.crc32((kind + dialog + text).encode("cp1252"))
entries = [
    key("$", "Ombrix self-extracting archive", "STARTDLG") + '="Selbstentpackendes Archiv"',
    key("$", "Install", "STARTDLG") + '="Installieren"',
    key("$", "Cancel", "STARTDLG") + '="Abbrechen"',
    key("$", "&Destination folder", "STARTDLG") + '="&Zielordner"',
    key("$", "", "STARTDLG") + '="150*100"',
    key("s", "Close") + '="Schlie\xdfen"',
    key("s", "Error") + '="Fehler"',
    key("s", "folder is not accessible") + '="Ordner ist nicht erreichbar"',
]
assert key("s", "Close") == "28968711" and key("$", "Install", "STARTDLG") == "077e53df"
block = "***messages***\r\n; German\r\n" + "\r\n".join(entries) + "\r\n"
with open(sys.argv[1], "wb") as f:
    f.write(block.encode("cp1252") + b"\0")
PY
# Module, block, archive: the block lies in front of the archive.
make_installer "$WORK/plain.exe"
make_installer "$WORK/setup.exe" "$WORK/block.txt"

start_win "$WORK/plain.exe"
wait_window "Ombrix self-extracting archive" || fail "no start dialog"
read -r plain_w plain_h <<<"$(window_size)"
keys Escape
wait_exit || fail "the plain module did not end"

start_win "$WORK/setup.exe"
wait_window "Selbstentpackendes Archiv" || fail "the caption was not translated"
read -r w h <<<"$(window_size)"
shot module_translated_scaled
echo "plain ${plain_w}x$plain_h, scaled ${w}x$h"
[ $((w * 100 / plain_w)) -ge 145 ] && [ $((w * 100 / plain_w)) -le 152 ] ||
  fail "width $w is not 1.5 times $plain_w"
[ $((h - plain_h)) -ge -2 ] && [ $((h - plain_h)) -le 2 ] || fail "height $h changed from $plain_h"

# A message text and its box caption, translated.
touch "$WORK/blocked"
keys End shift+Home
type_text "$(winpath "$WORK/blocked")"
keys Return
wait_window "Fehler" || fail "the message box caption was not translated"
shot module_translated_message
keys Return
wait_exit || fail "the module did not end"
[ "$rc" = 1 ] || fail "exit code $rc, want 1"
echo "ok"
