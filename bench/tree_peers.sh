#!/usr/bin/env bash
# Decoding and extracting the mixed benchmark folder against the tools people use: `kivx t`
# of an archive of the folder against `libdeflate-gunzip -c` of the same folder as a gzipped
# tar (CPU and wall), and `kivx x` into a fresh folder against `tar -I libdeflate-gunzip -xf`
# and `tar -I 'zstd -d' -xf` (wall), each on the same disk. Runs alternate, RUNS times each
# (3 by default); the best of each counts. kivx runs with its default threads and with -mt1.
# The archive is LZ only (-m3 -c lz): PPM decodes at a tenth of the speed and is a choice of
# its own, measured with the coding choices.
# Prints ROW lines; called by bench/run.sh with the build folder, or by hand:
#   bench/tree_peers.sh build/host
set -euo pipefail
runs=${RUNS:-3}
. "$(dirname "$0")/peers_setup.sh"
for t in libdeflate-gzip libdeflate-gunzip zstd /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "no $t"; exit 1; }
done

work=$(mktemp -d "$build/tree-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
(cd "$corpus" && tar --sort=name -cf "$work/mixed.tar" mixed)
libdeflate-gzip -6 -k mixed.tar
zstd -q -19 -T0 mixed.tar -o mixed.tar.zst
(cd "$corpus" && "$kivpack" a -m3 -c lz "$work/mixed.kiv" mixed >/dev/null)
echo "sizes: kiv -m3 -c lz $(stat -c %s mixed.kiv), gzip -6 $(stat -c %s mixed.tar.gz), zstd -19 $(stat -c %s mixed.tar.zst)"

# best NAME: the smallest wall and cpu seen for NAME so far
declare -A wall cpu
note() {  # note NAME TIMEFILE
  local w c
  read -r w c < "$2"
  if [ -z "${wall[$1]:-}" ] || awk -v a="$w" -v b="${wall[$1]}" 'BEGIN{exit !(a<b)}'; then wall[$1]=$w; fi
  if [ -z "${cpu[$1]:-}" ] || awk -v a="$c" -v b="${cpu[$1]}" 'BEGIN{exit !(a<b)}'; then cpu[$1]=$c; fi
}
timed() {  # timed NAME COMMAND...
  local name=$1
  shift
  rm -rf out && mkdir out && sync
  /usr/bin/time -f '%e %U %S' -o t.raw "$@" >/dev/null 2>&1 || { echo "$name failed"; exit 1; }
  awk '{printf "%s %.3f\n", $1, $2 + $3}' t.raw > t.txt
  note "$name" t.txt
}

for ((i = 0; i < runs; i++)); do
  timed kivx_t "$kivx" t mixed.kiv
  timed kivx_t_mt1 "$kivx" t -mt1 mixed.kiv
  timed gunzip_c sh -c 'libdeflate-gunzip -c mixed.tar.gz > /dev/null'
  timed kivx_x "$kivx" x -o out mixed.kiv
  timed kivx_x_mt1 "$kivx" x -mt1 -o out mixed.kiv
  timed tar_gunzip tar -C out -I libdeflate-gunzip -xf mixed.tar.gz
  timed tar_zstd tar -C out -I 'zstd -d' -xf mixed.tar.zst
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", b / a}'; }
for n in kivx_t kivx_t_mt1 gunzip_c; do
  echo "ROW test $n wall_s ${wall[$n]} cpu_s ${cpu[$n]}"
done
echo "ROW test kivx_t vs libdeflate-gunzip -c: speed (peer time / ours) wall $(ratio "${wall[kivx_t]}" "${wall[gunzip_c]}") cpu $(ratio "${cpu[kivx_t]}" "${cpu[gunzip_c]}")"
echo "ROW test kivx_t -mt1 vs libdeflate-gunzip -c: wall $(ratio "${wall[kivx_t_mt1]}" "${wall[gunzip_c]}") cpu $(ratio "${cpu[kivx_t_mt1]}" "${cpu[gunzip_c]}")"
for n in kivx_x kivx_x_mt1 tar_gunzip tar_zstd; do
  echo "ROW extract $n wall_s ${wall[$n]} cpu_s ${cpu[$n]}"
done
for p in tar_gunzip tar_zstd; do
  echo "ROW extract kivx_x vs $p: wall $(ratio "${wall[kivx_x]}" "${wall[$p]}"), -mt1 $(ratio "${wall[kivx_x_mt1]}" "${wall[$p]}")"
done
