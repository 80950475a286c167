# Installers made from scripts saved in UTF-8, as editors save them, started under Wine in
# the locale of their language: German under de_DE (ANSI code page 1252), Russian under
# ru_RU.CP1251 (code page 1251, made by scripts/bootstrap.sh). The caption, the start text and
# the destination read back from the dialog's windows (as another process reads them) are
# the script's text, not its UTF-8 bytes in the wrong code page. Screenshots
# module_script_utf8_LANGUAGE.png go to BUILD/screenshots. A Wine prefix of its own, shared
# with the translations test, keeps the locales away from the other tests.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
. "$(dirname "$0")/script_lib.sh"
need_win32
need_display
command -v localedef >/dev/null || skip "needs localedef (Debian package locales)"
[ -f "$BUILD/app/gui/kivsfx.exe" ] || fail "no kivsfx.exe"
locale -a 2>/dev/null | grep -qix 'ru_RU.cp1251' || fail "no locale ru_RU.CP1251 (scripts/bootstrap.sh makes it)"
build_test_programs

# German in UTF-8, made for this test's LOCPATH as the translations test makes it.
german_locales="$BUILD/locales"
mkdir -p "$german_locales"
[ -d "$german_locales/de_DE.UTF-8" ] || localedef -c -i de_DE -f UTF-8 "$german_locales/de_DE.UTF-8" 2>/dev/null ||
  [ -d "$german_locales/de_DE.UTF-8" ] || fail "localedef de_DE"

mkdir -p "$WORK/payload"
echo "hello" >"$WORK/payload/readme.txt"

export KIV_WINEPREFIX="$BUILD/wineprefix-intl"
trap 'kill "${win_pid:-0}" 2>/dev/null; WINEPREFIX=$KIV_WINEPREFIX wineserver -k 2>/dev/null; rm -rf "$WORK"' EXIT
"$WINE_RUN" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# The texts of the visible dialogs, as "caption" and "  ID|CLASS|TEXT" lines.
dialog_texts() { shell_check texts; }

while IFS='|' read -r lang locale locpath title text path; do
  [ -n "$lang" ] || continue
  # The script file holds UTF-8 bytes: the heredoc below is UTF-8 like this file.
  make_script_installer "$WORK/$lang.exe" "Title=$title
Text=$text
Path=$path" "$WORK/payload"
  grep -q "$title" "$WORK/$lang.script" || fail "$lang: the script is not the UTF-8 text"
  # The locale reaches the module only: the shell and its tools go on in UTF-8. (env execs
  # into Wine, so that $win_pid is the process that owns the windows, as with start_win.)
  [ "$locpath" = - ] && locpath=
  env LC_ALL="$locale" LOCPATH="$locpath" "$WINE_RUN" "$WORK/$lang.exe" &
  win_pid=$!
  wait_window "$title" || fail "$lang: no start dialog titled $title (titles: $(dialog_texts | grep -v '^ '))"
  shot "module_script_utf8_$lang"
  texts=$(dialog_texts)
  echo "$lang: $texts"
  grep -qxF "$title" <<<"$texts" || fail "$lang: caption read back is not $title"
  grep -qF "|$text" <<<"$texts" || fail "$lang: the start text $text is not in a control"
  grep -qF "|$path" <<<"$texts" || fail "$lang: the destination $path is not in a control"
  keys Escape
  wait_exit || fail "$lang: the module did not end"
  [ "$rc" = 255 ] || fail "$lang: exit code $rc after Escape, want 255"
done <<EOF
german|de_DE.UTF-8|$german_locales|Größe – Einrichtung|Grüße aus Köln: Maß für Maß, „Übung“ macht den Meister.|C:\\Programme\\Größe Übung
russian|ru_RU.CP1251|-|Установка программы|Привет, мир! Съешь ещё этих мягких французских булок.|C:\\Программы\\Тест ёжика
EOF
echo ok
