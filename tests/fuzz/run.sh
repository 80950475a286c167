#!/usr/bin/env bash
# Long fuzz campaigns: every fuzz target of the sanitizer build, one after the other (the
# machine's cores are shared), each for SECONDS of wall time under nice.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]
# Corpora grow under BUILD_DIR/fuzz/<target>/corpus and are kept between campaigns. A new
# corpus starts from the target's seeds: the inputs its LLVMFuzzerInitialize writes with our
# own writer (KIV_SEED_DIR), plus tests/fuzz/seeds/<target>/ from the repository. Crashes,
# leaks and timeouts are written to BUILD_DIR/fuzz/<target>/findings/ (a unit that is only slow
# on a busy machine, under the timeout, is none). Memory is limited so that an input which
# makes the decoders take far more than it holds is a finding too (one allocation above
# 300 MB, which no bound of the README's "Limits" allows, or a process above 1 GB, the
# largest PPM heap twice with the sanitizer's shadow); the decoder targets also stop on work
# beyond those bounds (check_decoder_work). One line per target
# reports executions, coverage and findings; the exit code is 1 when anything was found.
set -uo pipefail
build=${1:?usage: run.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-1800}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
root="$build/fuzz"

targets=("$@")
if [ ${#targets[@]} = 0 ]; then
  for exe in "$build"/tests/fuzz/*_fuzz; do
    [ -x "$exe" ] && targets+=("$(basename "$exe")")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/tests/fuzz (make asan first)" >&2; exit 2; }

found=0
printf '%-20s %8s %12s %8s %8s %8s  %s\n' target cpu_s execs cov ft corpus findings
for name in "${targets[@]}"; do
  exe="$build/tests/fuzz/$name"
  [ -x "$exe" ] || { echo "$name: no such target" >&2; found=1; continue; }
  dir="$root/$name"
  corpus="$dir/corpus"
  mkdir -p "$corpus" "$dir/findings"
  if [ -z "$(ls -A "$corpus")" ]; then
    KIV_SEED_DIR="$corpus" "$exe" -runs=0 "$corpus" >/dev/null 2>&1
    [ -d "$here/seeds/$name" ] && cp "$here/seeds/$name"/* "$corpus"/ 2>/dev/null
  fi
  before=$(ls "$dir/findings" | wc -l)
  log="$dir/last.log"
  # CPU seconds of the campaign (user + system), measured by the shell.
  TIMEFORMAT='%U %S'
  { time nice -n 10 "$exe" -max_total_time="$seconds" -timeout=10 -report_slow_units=60 -rss_limit_mb=1024 \
      -malloc_limit_mb=300 \
      -print_final_stats=1 -artifact_prefix="$dir/findings/" "$corpus" >"$log" 2>&1; } 2>"$dir/time"
  cpu=$(awk '{printf "%.0f", $1 + $2}' "$dir/time")
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
  size=$(ls "$corpus" | wc -l)
  after=$(ls "$dir/findings" | wc -l)
  new=$((after - before))
  printf '%-20s %8s %12s %8s %8s %8s  %s\n' "$name" "$cpu" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$size" "$new"
  if [ "$new" -gt 0 ]; then
    found=1
    ls -t "$dir/findings" | head -n "$new" | sed "s|^|    $dir/findings/|"
    grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log" | sed 's/^/    /'
  fi
done
exit $found
