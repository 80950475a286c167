#!/usr/bin/env bash
# A solid archive of the mixed benchmark folder in groups: its size for each group size (one
# chain, 16, 64 and 256 MB) at -m3, and at the default group size the wall time of packing
# on one worker against two (at -m3 and -m5) and of `kivx x` into a fresh folder on one
# thread against two. Runs alternate, RUNS times each (2 by default); the best of each counts.
# Prints ROW lines; called by bench/run.sh with the build folder, or by hand:
#   bench/groups_peers.sh build/host
set -euo pipefail
runs=${RUNS:-2}
. "$(dirname "$0")/peers_setup.sh"
command -v /usr/bin/time >/dev/null || { echo "no /usr/bin/time"; exit 1; }

work=$(mktemp -d "$build/groups-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
input=$(du -sb "$corpus/mixed" | cut -f1)
echo "input: the mixed folder, $input bytes"

pack() {  # pack ARCHIVE OPTIONS...: a solid archive of the folder (kivpack replaces ARCHIVE)
  local archive=$1
  shift
  "$kivpack" a -s "$@" -C "$corpus" "$work/$archive" mixed >/dev/null
}

chain=""
for g in 0 16m 64m 256m; do
  pack "g$g.kiv" -m3 -sg "$g"
  size=$(stat -c %s "g$g.kiv")
  [ -n "$chain" ] || chain=$size
  echo "ROW groups size -m3 -sg $g bytes $size vs_one_chain $(awk -v a="$size" -v b="$chain" 'BEGIN{printf "%.4f", a / b}')"
done

declare -A best
timed() {  # timed NAME COMMAND...: the best wall time of NAME so far
  local name=$1
  shift
  /usr/bin/time -f '%e' -o t.txt "$@" >/dev/null 2>&1 || { echo "$name failed"; exit 1; }
  local w
  w=$(cat t.txt)
  if [ -z "${best[$name]:-}" ] || awk -v a="$w" -v b="${best[$name]}" 'BEGIN{exit !(a<b)}'; then best[$name]=$w; fi
}
for ((i = 0; i < runs; i++)); do
  for level in 3 5; do
    for mt in 1 2; do
      timed "pack_m${level}_mt$mt" "$kivpack" a -s -m$level -mt$mt -C "$corpus" "$work/p.kiv" mixed
    done
  done
  pack x.kiv -m3
  for mt in 1 2; do
    rm -rf out && mkdir out && sync
    timed "x_mt$mt" "$kivx" x -mt$mt -o out x.kiv
  done
done

speedup() { awk -v a="${best[$1]}" -v b="${best[$2]}" 'BEGIN{printf "%.2f", a / b}'; }
for level in 3 5; do
  echo "ROW groups pack -m$level wall_s 1 worker ${best[pack_m${level}_mt1]} 2 workers ${best[pack_m${level}_mt2]} speed-up $(speedup "pack_m${level}_mt1" "pack_m${level}_mt2")"
done
echo "ROW groups kivx x wall_s -mt1 ${best[x_mt1]} -mt2 ${best[x_mt2]} speed-up $(speedup x_mt1 x_mt2)"
