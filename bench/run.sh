#!/usr/bin/env bash
# Runs every benchmark program of a build folder and collects its ROW lines, so that ours and
# the peers are measured in one run on the same machine.
set -euo pipefail
build=${1:-build/host}
here=$(cd "$(dirname "$0")" && pwd)
# The corpus is made once from Debian packages (bench/corpus.sh) and kept in bench/corpus.
if [ ! -f "$here/corpus/mixed.tar" ]; then
  echo "building the benchmark corpus (downloads Debian packages once) ..."
  "$here/corpus.sh" >/dev/null
fi
export KIV_CORPUS="$here/corpus"
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores"
echo "cpu features: $(grep -o -w 'aes\|pclmulqdq\|sha_ni\|avx2\|sse4_1' /proc/cpuinfo | sort -u | tr '\n' ' ')"
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || echo "($(basename "$b") failed with $?)"
done
for s in "$here"/*_peers.sh; do
  [ -x "$s" ] || continue
  echo "== $(basename "$s")"
  "$s" "$build" || echo "($(basename "$s") failed with $?)"
done
