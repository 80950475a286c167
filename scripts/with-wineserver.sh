#!/usr/bin/env bash
# Runs a command with a persistent Wine server for the project's prefix. Without one, the
# server ends a few seconds after its last program, and a program started just then can lose
# its connection ("wine client error ... Connection reset by peer"); the tests start hundreds.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${KIV_WINEPREFIX:-$here/build/wineprefix}
"$here/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1  # makes the prefix on first use
wineserver -p 2>/dev/null  # already running: nothing to do
"$@"
rc=$?
wineserver -k 2>/dev/null
exit $rc
