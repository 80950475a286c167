# The start dialog at 100 %, 150 % and 200 % (LogPixels 96, 144, 192), and the replace prompt's
# layout at each: the module declares itself DPI aware, so Windows draws it at the real
# resolution and the dialog grows with its font instead of being stretched as a bitmap. The run uses a Wine prefix of its own (the
# setting must not leak into other tests) and a screen large enough for 200 %; screenshots
# module_dpi_96/144/192.png are kept in BUILD/screenshots. A picture in the dialogs' left strip
# keeps its pixel size at every setting.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/gui_lib.sh"
. "$(dirname "$0")/module_lib.sh"
need_win32
need_display
command -v Xvfb >/dev/null || skip "needs Xvfb"
exe="$BUILD/app/gui/kivsfx.exe"
[ -f "$exe" ] || fail "no $exe"
wrestool_manifest() { command -v wrestool >/dev/null && wrestool -x --raw -t24 "$exe"; }
if m=$(wrestool_manifest); then
  for want in '<dpiAware[^>]*>true</dpiAware>' '<longPathAware[^>]*>true</longPathAware>' \
    'level="asInvoker"' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' '35138b9a-5d96-4fbd-8e2d-a2440225f93a'; do
    grep -q -E "$want" <<<"$m" || fail "the module's manifest lacks $want"
  done
fi
make_installer "$WORK/setup.exe"

# A screen of its own, 2560x1600, for this test only.
for n in $(seq 140 180); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
  Xvfb :$n -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do DISPLAY=:$n xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  DISPLAY=:$n xdpyinfo >/dev/null 2>&1 && break
  kill $xvfb_pid 2>/dev/null; xvfb_pid=
done
[ -n "${xvfb_pid:-}" ] || fail "could not start a large screen"
export DISPLAY=:$n
export KIV_WINEPREFIX="$BUILD/wineprefix-dpi"
trap 'kill "${win_pid:-0}" 2>/dev/null; WINEPREFIX=$KIV_WINEPREFIX wineserver -k 2>/dev/null; kill $xvfb_pid 2>/dev/null; rm -rf "$WORK"' EXIT
"$WINE_RUN" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

declare -A width height
for dpi in 96 144 192; do
  "$WINE_RUN" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1 ||
    fail "could not set LogPixels"
  start_win "$WORK/setup.exe"
  wait_window "Ombrix self-extracting archive" || fail "no start dialog at $dpi"
  read -r width[$dpi] height[$dpi] <<<"$(window_size)"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  shot module_dpi_$dpi
  echo "LogPixels $dpi: ${width[$dpi]}x${height[$dpi]} at $X,$Y"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + width[$dpi])) -le 2560 ] && [ $((Y + height[$dpi])) -le 1600 ] ||
    fail "the dialog at $dpi lies partly off the screen"
  keys Escape
  wait_exit || fail "the module did not end at $dpi"
  [ "$rc" = 255 ] || fail "exit code $rc after Escape at $dpi"
  # The replace prompt at this resolution: every control where its dialog units put it (its
  # buttons meet edge to edge, as the template places them).
  if [ -f "$BUILD/tests/module_dialogs_test.exe" ]; then
    "$WINE_RUN" "$BUILD/tests/module_dialogs_test.exe" --gtest_filter='Prompts.ReplaceShowsBoth*' \
      >"$WORK/replace_$dpi.log" 2>&1 || { cat "$WORK/replace_$dpi.log"; fail "the replace prompt at $dpi"; }
  fi
done
# A picture for the left strip (kivpack sfx --image) and a licence: both dialogs show the
# picture at its own pixel size, 107 x 302, which is the strip's size at 96 DPI; at 192 the
# strip doubles and the picture is not scaled with it. One colour makes it easy to find in
# the screenshots module_dpi_image_{license,start}_{96,192}.png.
picture='#2a6fb0'
convert -size 107x302 "xc:$picture" -type truecolor "BMP3:$WORK/strip.bmp" || fail "convert made no BMP"
printf 'Title=Picture\r\n' >"$WORK/script.txt"
printf 'The terms.\r\n' >"$WORK/terms.txt"
"$WINE_RUN" "$BUILD/tools/kivpack.exe" sfx --module "$(winpath "$exe")" --image "$(winpath "$WORK/strip.bmp")" \
  --license "$(winpath "$WORK/terms.txt")" -z "$(winpath "$WORK/script.txt")" "$(winpath "$WORK/picture.exe")" \
  "$(winpath "$WORK/payload/readme.txt")" >/dev/null 2>&1 || fail "kivpack sfx --image"
# The picture's box in a screenshot of the dialog $win: "WIDTH HEIGHT LEFT TOP" of its colour,
# relative to the window (whose WIDTH and HEIGHT are set).
picture_box() {
  eval "$(xdotool getwindowgeometry --shell "$win")"
  box=$(convert "$SHOTS/$1.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage -fill black +opaque "$picture" -trim \
    -format '%w %h %[fx:page.x] %[fx:page.y]' info:)
}
for dpi in 96 192; do
  "$WINE_RUN" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1 ||
    fail "could not set LogPixels"
  start_win "$WORK/picture.exe"
  for dialog in license start; do
    if [ $dialog = license ]; then wait_window License; else wait_window Picture; fi ||
      fail "no $dialog dialog at $dpi"
    shot module_dpi_image_${dialog}_$dpi
    picture_box module_dpi_image_${dialog}_$dpi
    read -r w h left top <<<"$box"
    echo "LogPixels $dpi, $dialog dialog ${WIDTH}x$HEIGHT: the picture ${w}x$h at $left,$top"
    [ "$w $h" = "107 302" ] || fail "$dialog dialog at $dpi: the picture is ${w}x$h, want 107x302 unscaled"
    [ "$left" -lt $((WIDTH / 8)) ] || fail "$dialog dialog at $dpi: the picture is not in the left strip"
    [ $dialog = license ] && keys Return || keys Escape
  done
  wait_exit || fail "the picture installer did not end at $dpi"
  [ "$rc" = 255 ] || fail "exit code $rc after Escape at $dpi"
done

# Dialog units follow the font, whose pixel size is rounded: about 1.5 and 2 times.
for dpi in 144 192; do
  ratio=$((width[$dpi] * 100 / width[96]))
  want=$((dpi * 100 / 96))
  [ $ratio -ge $((want - 20)) ] && [ $ratio -le $((want + 10)) ] ||
    fail "width at $dpi is $ratio % of the width at 96, want about $want %"
  ratio=$((height[$dpi] * 100 / height[96]))
  [ $ratio -ge $((want - 20)) ] && [ $ratio -le $((want + 10)) ] ||
    fail "height at $dpi is $ratio % of the height at 96, want about $want %"
done
echo ok
