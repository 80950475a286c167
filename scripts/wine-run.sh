#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix (made on first use), with
# no Mono or Gecko installer prompts and no debug chatter. Used by CTest as the emulator of
# the win32 build and by the end-to-end scripts.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${KIV_WINEPREFIX:-$here/build/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32 2>/dev/null
# Wine maps Unix file names through the locale's character set: without a UTF-8 one (a bare
# CI shell has no LANG at all) every name outside ASCII would become "_" on disk. A caller's
# LC_ALL is left alone: it chooses the Windows locale of a test on purpose.
if [ -z "${LC_ALL:-}" ] && [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  unset LC_CTYPE
  export LANG=C.UTF-8
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
