# The ready translation tables of examples/translations/, each in an installer started under
# Wine in the language whose code page it needs (German, French and Spanish 1252, Russian 1251,
# Arabic 1256): the start dialog shows the translated caption, Arabic lays it out right to left
# (the text area moves from the right side to the left), and a screenshot of each is kept as
# BUILD/screenshots/translation_LANGUAGE.png. The locales are made for this test only (LOCPATH),
# in a Wine prefix of its own so that no locale setting reaches the other tests.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
. "$(dirname "$0")/module_lib.sh"
need_win32
need_display
command -v localedef >/dev/null || skip "needs localedef (Debian package locales)"
[ -d /usr/share/i18n/locales ] || skip "needs the locale sources of the Debian package locales"
[ -f "$BUILD/tools/kivpack.exe" ] || fail "no $BUILD/tools/kivpack.exe"
tables="$SRC/examples/translations"

export LOCPATH="$BUILD/locales"
mkdir -p "$LOCPATH"
for l in de_DE fr_FR es_ES ru_RU ar_EG; do
  [ -d "$LOCPATH/$l.UTF-8" ] || localedef -c -i $l -f UTF-8 "$LOCPATH/$l.UTF-8" 2>/dev/null ||
    [ -d "$LOCPATH/$l.UTF-8" ] || fail "localedef $l"
done

mkdir -p "$WORK/payload"
echo "hello" > "$WORK/payload/readme.txt"
(cd "$WORK/payload" && "$WINE_RUN" "$BUILD/tools/kivpack.exe" a ../payload.kiv readme.txt > /dev/null) ||
  fail "kivpack could not pack the payload"

export KIV_WINEPREFIX="$BUILD/wineprefix-intl"
trap 'kill "${win_pid:-0}" 2>/dev/null; WINEPREFIX=$KIV_WINEPREFIX wineserver -k 2>/dev/null; rm -rf "$WORK"' EXIT
"$WINE_RUN" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# Mean brightness of a vertical strip of the dialog (left or right sixth, below the caption).
strip() {  # strip IMAGE SIDE
  local x=$2
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local sw=$((WIDTH / 6)) sh=$((HEIGHT / 3))
  [ "$x" = left ] && x=$((X + 8)) || x=$((X + WIDTH - sw - 8))
  convert "$1" -crop "${sw}x${sh}+$x+$((Y + HEIGHT / 5))" -colorspace Gray -format '%[fx:int(mean*100)]' info:
}

while IFS='|' read -r lang locale caption direction; do
  "$WINE_RUN" "$BUILD/tools/kivpack.exe" sfx -t "$(winpath "$tables/$lang.txt")" "$(winpath "$WORK/payload.kiv")" \
    "$(winpath "$WORK/$lang.exe")" > /dev/null || fail "kivpack sfx -t $lang.txt"
  LC_ALL=$locale.UTF-8 start_win "$WORK/$lang.exe"
  wait_window "$caption" || fail "$lang: no start dialog titled $caption"
  shot "translation_$lang"
  left=$(strip "$SHOTS/translation_$lang.png" left)
  right=$(strip "$SHOTS/translation_$lang.png" right)
  echo "$lang: caption '$caption', brightness left $left right $right"
  # The white text area lies on the side the layout starts from; the other side is the
  # empty bitmap place in the dialog's grey.
  if [ "$direction" = rtl ]; then
    [ "$left" -gt "$right" ] || fail "$lang: not laid out right to left"
  else
    [ "$right" -gt "$left" ] || fail "$lang: not laid out left to right"
  fi
  keys Escape
  wait_exit || fail "$lang: the module did not end"
  [ "$rc" = 255 ] || fail "$lang: exit code $rc after Escape, want 255"
done <<'EOF'
german|de_DE|Ombrix selbstentpackendes Archiv|ltr
french|fr_FR|Archive auto-extractible Ombrix|ltr
spanish|es_ES|Archivo autoextraíble Ombrix|ltr
russian|ru_RU|Самораспаковывающийся архив Ombrix|ltr
arabic|ar_EG|أرشيف Ombrix ذاتي الاستخراج|rtl
EOF
echo ok
