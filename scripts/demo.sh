#!/usr/bin/env bash
# The demo: packs examples/demo/files with the demo script into an installer in one step (the
# module is found beside kivpack in the build tree) and runs it under Wine silently, then shows
# what was extracted and the exit code.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/demo
rm -rf "$work"; mkdir -p "$work/run"
kivpack=$build/host/tools/kivpack
module=$build/win32/app/gui/kivsfx.exe

(cd "$top/examples/demo/files" &&
  "$kivpack" sfx -m3 -z "$top/examples/demo/setup.script" --icon "$top/resources/kivsfx.ico" \
    --version "ProductName=Kivsfx demo" --version ProductVersion=1.0.0.0 \
    --version "FileDescription=Kivsfx demo setup" --elevation asInvoker \
    "$work/demo-setup.exe" .)
echo "Installer: $work/demo-setup.exe ($(stat -c %s "$work/demo-setup.exe") bytes; module $(stat -c %s "$module") bytes)"
echo "Contents:"
"$build/host/tools/kivx" l "$work/demo-setup.exe"

echo
echo "Running demo-setup.exe /s under Wine in $work/run ..."
set +e
(cd "$work/run" && "$top/scripts/wine-run.sh" "$work/demo-setup.exe" /s)
rc=$?
set -e
# Let Wine close its desktop before the virtual screen goes away.
WINEPREFIX=${KIV_WINEPREFIX:-$build/wineprefix} wineserver -w 2>/dev/null || true
echo "Exit code of the installer: $rc"
echo "Extracted:"
(cd "$work/run" && find . -type f -printf '%10s  %p\n' | sort -k2)
[ "$rc" = 0 ] || exit 1
diff -r "$top/examples/demo/files" "$work/run/demo-app" && echo "Every extracted file matches its source."
