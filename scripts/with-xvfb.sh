#!/usr/bin/env bash
# Runs a command with a virtual screen: uses $DISPLAY when one answers, else starts Xvfb on a
# free display number and stops it afterwards.
set -u
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
for n in $(seq 90 130); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
  Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 50); do
    DISPLAY=:$n xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  if DISPLAY=:$n xdpyinfo >/dev/null 2>&1; then
    export DISPLAY=:$n
    "$@"
    rc=$?
    kill $xpid 2>/dev/null
    wait $xpid 2>/dev/null
    exit $rc
  fi
  kill $xpid 2>/dev/null
done
echo "with-xvfb: could not start Xvfb" >&2
exit 1
