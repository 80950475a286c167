#!/usr/bin/env bash
# Extraction of stored entries against cp -r of the same tree on the same disk: 1 GiB in files
# of mixed sizes (many small ones, some large), packed with kivpack -m0, then extracted by
# kivx x and copied by cp -r, alternately, three times each; the best time of each counts.
# Peak memory and CPU time (user + system) come from /usr/bin/time -v. cp -r copies each file
# with copy_file_range, one copy inside the kernel; the extractor reads every byte into its
# buffer for the CRC and writes it out again, two copies. Prints ROW lines; called by bench/run.sh with the
# build folder, or by hand: bench/extract_peers.sh build/host [MiB].
set -euo pipefail
build=$(cd "${1:-build/host}" && pwd)
total_mib=${2:-1024}
kivx="$build/tools/kivx"
kivpack="$build/tools/kivpack"
[ -x "$kivx" ] && [ -x "$kivpack" ] || { echo "no kivx/kivpack in $build"; exit 1; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time"; exit 1; }

work=$(mktemp -d "$build/extract-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Mixed sizes: half the bytes in files of 1 to 64 KiB, a quarter in 64 KiB to 4 MiB, a
# quarter in 16 to 64 MiB, spread over nested folders.
python3 - "$total_mib" <<'EOF'
import os, random, sys
total = int(sys.argv[1]) << 20
rng = random.Random(12345)
bands = [(total // 2, 1 << 10, 64 << 10), (total // 4, 64 << 10, 4 << 20), (total // 4, 16 << 20, 64 << 20)]
block = os.urandom(64 << 20)
n = 0
for budget, lo, hi in bands:
    while budget > 0:
        size = min(budget, rng.randint(lo, hi))
        folder = os.path.join("tree", "d%02d" % (n % 37), "e%d" % (n % 5))
        os.makedirs(folder, exist_ok=True)
        start = rng.randint(0, len(block) - size)
        with open(os.path.join(folder, "f%06d.bin" % n), "wb") as f:
            f.write(block[start:start + size])
        budget -= size
        n += 1
print("files", n)
EOF
files=$(find tree -type f | wc -l)
"$kivpack" a -m0 tree.kiv tree >/dev/null
sync

measure() {  # measure NAME COMMAND...: best seconds and peak KiB over the runs, into globals
  local name=$1; shift
  rm -rf out && mkdir out && sync
  /usr/bin/time -v -o time.txt "$@" >/dev/null 2>&1
  local secs cpu kb
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' time.txt)
  cpu=$(awk -F': ' '/User time|System time/ {s+=$2} END {print s}' time.txt)
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
  eval "local best=\${best_$name:-} best_cpu=\${cpu_$name:-}"
  if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then eval "best_$name=$secs"; fi
  if [ -z "$best_cpu" ] || awk "BEGIN{exit !($cpu < $best_cpu)}"; then eval "cpu_$name=$cpu"; fi
  eval "peak_$name=$kb"
}

for round in 1 2 3; do
  measure kivx "$kivx" x -o out tree.kiv
  cmp -s tree/d00/e0/f000000.bin out/tree/d00/e0/f000000.bin || { echo "kivx output differs"; exit 1; }
  measure cp cp -r tree out/
done
rm -rf out

mib=$(du -sm --apparent-size tree | cut -f1)
awk -v m="$mib" -v k="$best_kivx" -v c="$best_cp" -v f="$files" -v kc="$cpu_kivx" -v cc="$cpu_cp" 'BEGIN {
  printf "ROW extract_stored_%dMiB_%dfiles kivx=%.0f MB/s cp_r=%.0f MB/s vs_cp_r=%.2f (target >= 0.9)\n",
         m, f, m / k, m / c, c / k
  printf "ROW extract_stored_cpu_time kivx=%.2f s cp_r=%.2f s vs_cp_r=%.2f\n", kc, cc, cc / kc }'
echo "ROW extract_stored_peak_memory kivx=$((peak_kivx / 1024)) MB cp_r=$((peak_cp / 1024)) MB"
