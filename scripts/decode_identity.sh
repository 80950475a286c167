#!/bin/bash
# decode_identity.sh BEFORE_TREE BEFORE_BUILD AFTER_TREE AFTER_BUILD CORPUS_DIR...
#
# Checks that a change left the decoder's output as it was: builds decode_identity.cpp
# against the sources and host libraries of both trees, runs both over every file of the
# corpus folders (the decoder fuzz targets' corpora and seeds), and compares what each
# decoder made of each stream. A folder whose path names ppm_decoder is read with that
# target's output sizes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/decode_identity.XXXXXX)
build() {  # build TREE BUILD OUT
  c++ -std=c++20 -O1 -DKIV_ASSERTIONS=0 -I"$1" -I"$1/tests" "$here/decode_identity.cpp" \
    "$2/libkiv_unpack.a" "$2/libkiv_crypt.a" "$2/libkiv_platform.a" -o "$3"
}
build "$1" "$2" "$work/before"
build "$3" "$4" "$work/after"
shift 4
total=0
for dir in "$@"; do
  flag=()
  [[ "$dir" == *ppm_decoder* ]] && flag=(--ppm)
  files=("$dir"/*)
  [ -e "${files[0]}" ] || continue
  printf '%s\n' "${files[@]}" | xargs -d '\n' -n 200 "$work/before" "${flag[@]}" > "$work/b.txt" 2>/dev/null
  printf '%s\n' "${files[@]}" | xargs -d '\n' -n 200 "$work/after" "${flag[@]}" > "$work/a.txt" 2>/dev/null
  n=$(wc -l < "$work/b.txt")
  total=$((total + n))
  if ! cmp -s "$work/b.txt" "$work/a.txt"; then
    echo "DIFFERENT in $dir:"
    diff "$work/b.txt" "$work/a.txt" | head -5
    exit 1
  fi
  echo "same $dir: ${#files[@]} files, $n decodings"
done
echo "$total decodings the same"
