#!/usr/bin/env bash
# What kivpack's coding choices give and cost, against 7-Zip and zip, in one run:
#  1. the mixed benchmark folder (bench/corpus/mixed) solid: -c lz and each --prefer at -m3
#     and -m5 (and the -m3 default in the scan's order), against 7z a -mx9 (LZMA2, solid).
#     Sizes exact; decode CPU time (user + system) of kivx t and 7z t, run in alternation,
#     the best of three rounds each.
#  2. five 32-bit Windows programs of Wine's PE build (notepad, regedit, winhlp32, cabinet.dll,
#     shlwapi.dll; debug info stripped) at every level with each preference, against -mf-
#     (the smallest without filters) and -c lz; and per file against zip -9.
#  3. 20,971,520 random bytes at every level, plain and solid: what the archive costs beyond
#     the data, and what the entry's data costs beyond its size.
#  4. when a win32 build lies beside BUILD and Wine is there (KIV_BENCH_WINE=0 leaves it out): an installer
#     of the mixed folder's text and exe parts per preference, installed silently by the
#     module under Wine: wall time, the best of two runs.
# Prints ROW lines; called by bench/run.sh with the build folder, or by hand:
# bench/choices_peers.sh build/host. Packing the mixed folder at the best level takes some
# minutes per archive; nothing else should run meanwhile.
set -euo pipefail
export LC_ALL=C
. "$(dirname "$0")/peers_setup.sh"
for tool in 7z zip python3 /usr/bin/time i686-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done

work=$(mktemp -d "$build/choices-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

cpu_of() {  # cpu_of COMMAND...: user + system seconds of one run (output dropped)
  /usr/bin/time -f '%U %S' -o t.txt "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  awk '{ print $1 + $2 }' t.txt
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
size() { stat -c %s "$1"; }

# ---- 1. the mixed folder, solid ------------------------------------------------------------
mixed_bytes=$(du -sb --apparent-size "$corpus/mixed" | cut -f1)
7z a -mx9 mixed.7z "$corpus/mixed/" >/dev/null
# name | options
runs=(
  "m3_lz|-m3 -c lz"
  "m3_speed|-m3 --prefer speed"
  "m3_balanced|-m3 --prefer balanced"
  "m3_balanced_scan_order|-m3 --prefer balanced --scan-order"
  "m3_size|-m3 --prefer size"
  "m5_lz|-m5 -c lz"
  "m5_speed|-m5 --prefer speed"
  "m5_balanced|-m5 --prefer balanced"
  "m5_size|-m5 --prefer size"
)
declare -A pack_s cpu
for r in "${runs[@]}"; do
  name=${r%%|*}
  # shellcheck disable=SC2086
  pack_s[$name]=$(cpu_of "$kivpack" a -s ${r##*|} -C "$corpus" "mixed-$name.kiv" mixed/)
done
for round in 1 2 3; do
  cpu[7z]=$(best "$(cpu_of 7z t mixed.7z)" "${cpu[7z]:-}")
  for r in "${runs[@]}"; do
    name=${r%%|*}
    cpu[$name]=$(best "$(cpu_of "$kivx" t "mixed-$name.kiv")" "${cpu[$name]:-}")
  done
done
s7=$(size mixed.7z)
echo "ROW choices_mixed_7z_mx9 bytes=$s7 ratio=$(awk -v a="$s7" -v b="$mixed_bytes" 'BEGIN { printf "%.4f", a / b }') decode_cpu=${cpu[7z]} s (mixed folder: $mixed_bytes bytes)"
for r in "${runs[@]}"; do
  name=${r%%|*}
  s=$(size "mixed-$name.kiv")
  target=""
  case $name in
    m5_size) target=" (target: vs_7z <= 1.00, moonshot 0.95)" ;;
    m5_balanced) target=" (target: vs_7z <= 1.01, decode >= 2x 7z t)" ;;
    m3_balanced) target=" (target: vs_7z <= 1.08, decode >= 2x 7z t)" ;;
  esac
  awk -v n="$name" -v s="$s" -v s7="$s7" -v b="$mixed_bytes" -v c="${cpu[$name]}" -v c7="${cpu[7z]}" \
      -v p="${pack_s[$name]}" -v opts="${r##*|}" -v t="$target" 'BEGIN {
    printf "ROW choices_mixed_solid_%s bytes=%d ratio=%.4f vs_7z=%.4f decode_cpu=%.2f s decode_vs_7z_t=%.2fx pack_cpu=%.0f s [-s %s]%s\n",
           n, s, s / b, s / s7, c, c7 / c, p, opts, t }'
done

# ---- 2. five programs ------------------------------------------------------------------------
wine_dir=""
for d in /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows; do
  [ -f "$d/notepad.exe" ] && { wine_dir=$d; break; }
done
if [ -z "$wine_dir" ]; then
  echo "(no Wine PE programs found: the five programs are left out)"
else
  mkdir -p five
  for f in notepad.exe regedit.exe winhlp32.exe cabinet.dll shlwapi.dll; do
    SOURCE_DATE_EPOCH=1704067200 i686-w64-mingw32-strip --strip-debug -o "five/$f" "$wine_dir/$f"
  done
  five_bytes=$(du -cb five/* | tail -1 | cut -f1)
  for m in 1 2 3 4 5; do
    row="ROW choices_five_programs_m$m"
    declare -A five=()
    for p in "size|--prefer size" "balanced|--prefer balanced" "speed|--prefer speed" \
             "nofilters_size|-mf- --prefer size" "lz|-c lz"; do
      # shellcheck disable=SC2086
      "$kivpack" a -m$m ${p##*|} "five-m$m-${p%%|*}.kiv" five/ >/dev/null
      five[${p%%|*}]=$(size "five-m$m-${p%%|*}.kiv")
      row="$row ${p%%|*}=${five[${p%%|*}]}"
    done
    ok=yes
    [ "${five[size]}" -le "${five[nofilters_size]}" ] && [ "${five[size]}" -le "${five[lz]}" ] || ok=NO
    row="$row (of $five_bytes; target: size <= nofilters_size and lz: $ok"
    [ $m = 3 ] && row="$row; size <= 690000: $([ "${five[size]}" -le 690000 ] && echo yes || echo NO)"
    echo "$row)"
  done
  # Per file: the entry's packed size against zip -9 of the file alone (its compressed data).
  for m in 3 5; do
    pref=$([ $m = 5 ] && echo size || echo balanced)
    "$kivx" l --json "five-m$m-$pref.kiv" > five.json
    for f in notepad.exe regedit.exe winhlp32.exe cabinet.dll shlwapi.dll; do
      rm -f one.zip
      (cd five && zip -q -9 ../one.zip "$f")
      python3 - five.json one.zip "$f" "$m" "$pref" <<'EOF'
import json, sys, zipfile
doc = json.load(open(sys.argv[1], encoding="utf-8"))
name = sys.argv[3]
e = next(e for e in doc["entries"] if e["name"] == name)
z = zipfile.ZipFile(sys.argv[2]).getinfo(name).compress_size
print("ROW choices_five_per_file_m%s_%s %s size=%d kivpack=%d zip9=%d vs_zip9=%.3f method=m%d" %
      (sys.argv[4], sys.argv[5], name, e["size"], e["packed_size"], z, e["packed_size"] / z, e["method"]))
EOF
    done
  done
fi

# ---- 3. random bytes ---------------------------------------------------------------------------
mkdir -p noise
python3 -c "import random; open('noise/random.bin', 'wb').write(random.Random(28).randbytes(20971520))"
for m in 1 2 3 4 5; do
  for solid in "" "-s"; do
    "$kivpack" a -m$m $solid "noise-$m$solid.kiv" noise/random.bin >/dev/null
    a=$(size "noise-$m$solid.kiv")
    "$kivx" l --json "noise-$m$solid.kiv" > noise.json
    python3 - noise.json "$a" "m$m${solid:+_solid}" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
e = doc["entries"][0]
a = int(sys.argv[2])
print("ROW choices_random_20MiB_%s archive=%d beyond_data=%d entry_packed=%d entry_growth=%d method=m%d (target: entry_growth 0)" %
      (sys.argv[3], a, a - e["size"], e["packed_size"], e["packed_size"] - e["size"], e["method"]))
EOF
  done
done

# ---- 4. installing under Wine (optional) ---------------------------------------------------
if [ "${KIV_BENCH_WINE:-1}" = 1 ]; then
  win="$(dirname "$build")/win32"
  module="$win/app/gui/kivsfx.exe"
  # The installer shows no window, but Wine wants a screen all the same.
  wine_run=("$here/../scripts/with-xvfb.sh" "$here/../scripts/wine-run.sh")
  if [ ! -f "$module" ] || ! command -v wine >/dev/null; then
    echo "(KIV_BENCH_WINE: no $module or no Wine: the installs are left out)"
  else
    printf 'Silent=1\r\nOverwrite=1\r\nPath=C:\\kivbench\r\n' > silent.txt
    for p in size balanced speed; do
      "$kivpack" sfx --module "$module" -z silent.txt -s -m3 --prefer $p -C "$corpus/mixed" \
        "setup-$p.exe" text/ exe/ >/dev/null
      t=""
      for round in 1 2; do
        start=$(date +%s.%N)
        "${wine_run[@]}" "./setup-$p.exe" >/dev/null 2>&1 || echo "(setup-$p.exe exited with $?)"
        end=$(date +%s.%N)
        t=$(best "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$t")
      done
      echo "ROW choices_install_mixed_text_exe_m3_$p bytes=$(size "setup-$p.exe") wall=$(printf %.2f "$t") s"
    done
  fi
fi
