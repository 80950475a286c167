#!/usr/bin/env bash
# The demo: builds an installer from a small example folder and runs it under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/demo
rm -rf "$work"; mkdir -p "$work"
cp "$build/win32/app/gui/kivsfx.exe" "$work/setup.exe"
echo "Running $work/setup.exe /s under Wine ..."
set +e
"$top/scripts/wine-run.sh" "$work/setup.exe" /s
rc=$?
set -e
echo "kivsfx.exe exit code: $rc"
ls -la "$work"
