#!/usr/bin/env bash
# Times kivx on the hostile archive shapes of bench/hostile_bench (README, "Limits"): CPU
# seconds (user + system) and peak memory of `kivx t` for each, on the host and, when a win32
# build is given, kivx.exe under Wine.
#   bench/hostile.sh [build/host] [build/win32]
set -uo pipefail
host=${1:-build/host}
win=${2:-}
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$host/bench/hostile_bench" "$dir" || exit 1
run() {  # label, command...
  local label=$1
  shift
  # Names relative to the folder, which a Windows program under Wine reads as well.
  cd "$dir" || return
  for f in *.kiv; do
    /usr/bin/time -f "%x %U %S %M" -o "$dir/time" "$@" t "$f" >/dev/null 2>&1
    # The last line: time puts a note of a non-zero exit in front.
    tail -n 1 "$dir/time" | awk -v l="$label" -v n="$(basename "$f" .kiv)" \
      '{ printf "%-6s %-16s exit %-3s cpu %7.2f s  peak %7d KB\n", l, n, $1, $2 + $3, $4 }'
  done
}
host=$(cd "$host" && pwd)
run host "$host/tools/kivx"
if [ -n "$win" ]; then
  win=$(cd "$win" && pwd)
  "$here/scripts/with-wineserver.sh" bash -c "$(declare -f run); dir='$dir'; run wine '$here/scripts/wine-run.sh' '$win/tools/kivx.exe'"
fi
