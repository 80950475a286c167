#!/usr/bin/env bash
# Short fuzz run for CI. Seeds: a fuzzer writes its writer-made seed inputs into
# $KIV_SEED_DIR from LLVMFuzzerInitialize when that variable is set, and the inputs kept in
# seeds/<target>/ (earlier findings among them) are added. Then 30 seconds of mutation; any
# crash, leak or sanitizer report fails the test.
set -euo pipefail
fuzzer=$1; corpus=$2
rm -rf "$corpus"; mkdir -p "$corpus"
KIV_SEED_DIR="$corpus" "$fuzzer" -runs=0 "$corpus" >/dev/null 2>&1
kept="${3:-}/seeds/$(basename "$fuzzer")"
if [ -n "${3:-}" ] && [ -d "$kept" ]; then cp "$kept"/* "$corpus"/; fi
"$fuzzer" -max_total_time=${FUZZ_SMOKE_SECONDS:-30} -timeout=10 -rss_limit_mb=2048 "$corpus" > "$corpus.log" 2>&1 || { tail -n 60 "$corpus.log"; exit 1; }
tail -n 2 "$corpus.log"
