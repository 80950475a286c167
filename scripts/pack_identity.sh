#!/bin/bash
# pack_identity.sh BEFORE_BUILD AFTER_BUILD [WORK]
#
# Checks that a change to the engine left every output byte as it was: packs one fixed set
# of files with the kivpack of both builds at every level and in every mode (solid, filters
# on and off, each coding, volumes, encrypted data and headers) and compares the archives
# byte for byte, then extracts each with both kivx and compares what comes out.
#
# Encrypted archives take their salts from the clock and the writer's address, so those runs
# go through a small preloaded library that stops the clock, with address randomisation off
# and the program copied to one path;
# each such run is made twice with the same build first, to show it is repeatable at all.
# ONLY=REGEX limits the runs to those whose name matches.
set -euo pipefail
export LC_ALL=C
BEFORE=$(cd "$1" && pwd)
AFTER=$(cd "$2" && pwd)
REPO=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
WORK=${3:-$(mktemp -d /tmp/pack_identity.XXXXXX)}
mkdir -p "$WORK"
cd "$WORK"

# The files: text, source, machine code, sound, a picture, fixed-width records, and bytes
# that do not compress.
rm -rf set && mkdir -p set/src
python3 - <<'PY'
import math, random, struct, zlib
r = random.Random(27)
words = "the of and to in is that for it as was with be by on not he this are or his".split()
text = []
for i in range(40000):
    text.append(r.choice(words))
    if i % 13 == 12: text.append(".\n")
open("set/prose.txt", "w").write(" ".join(text))
# 16-bit stereo sound
n = 60000
frames = b"".join(struct.pack("<hh", int(9000 * math.sin(i / 17.0)) + r.randint(-40, 40),
                              int(7000 * math.sin(i / 29.0))) for i in range(n))
open("set/tone.wav", "wb").write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " +
    struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" +
    struct.pack("<I", len(frames)) + frames)
# 24-bit picture
w, h = 301, 200
row = (w * 3 + 3) & ~3
pix = bytearray()
for y in range(h):
    line = bytearray()
    for x in range(w):
        line += bytes(((x * 3 + y) & 255, (y * 2) & 255, (x ^ y) & 255))
    pix += line + b"\0" * (row - len(line))
open("set/picture.bmp", "wb").write(b"BM" + struct.pack("<IHHI", 54 + len(pix), 0, 0, 54) +
    struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pix), 2835, 2835, 0, 0) + pix)
# records of 12 bytes with slowly changing fields
rec = bytearray()
for i in range(30000):
    rec += struct.pack("<IIhh", 1000 + i * 3, 0x10000 + (i // 7), i % 50, -i % 300)
open("set/records.bin", "wb").write(rec)
open("set/noise.bin", "wb").write(bytes(r.getrandbits(8) for _ in range(150000)))
open("set/zeros.bin", "wb").write(bytes(70000))
open("set/empty.txt", "wb").write(b"")
PY
cp /bin/ls set/machine.bin
# Source files as they stand in one fixed commit of this repository.
git -C "$REPO" archive 07a3153 unpack pack | tar -x -C set/src
find set -exec touch -d 2024-01-01T00:00:00Z {} +

# The stopped clock for the encrypted runs.
cat > clock.c <<'C'
#define _GNU_SOURCE
#include <time.h>
int clock_gettime(clockid_t id, struct timespec* ts) {
  (void)id;
  ts->tv_sec = 1704067200;
  ts->tv_nsec = 0;
  return 0;
}
C
cc -shared -fPIC -O2 -o clock.so clock.c

failures=0
runs=0
pack() {  # pack BUILD OUT OPTIONS...
  local build=$1 out=$2
  shift 2
  rm -f "$out".*
  "$build/tools/kivpack" a -mt2 "$@" "$out.kiv" set >/dev/null
}
pack_fixed() {
  local build=$1 out=$2
  shift 2
  rm -f "$out".*
  # The same path for both programs: it lies on the stack, and so moves the writer.
  cp "$build/tools/kivpack" "$WORK/kivpack"
  (cd "$WORK" && LD_PRELOAD="$WORK/clock.so" setarch -R ./kivpack a -mt2 "$@" "$out.kiv" set >/dev/null)
}
compare() {  # compare NAME PACKER OPTIONS...
  local name=$1 packer=$2
  shift 2
  [[ "$name" =~ ${ONLY:-.} ]] || return 0
  runs=$((runs + 1))
  if [ "$packer" = pack_fixed ]; then
    $packer "$BEFORE" "$WORK/again" "$@"
  fi
  $packer "$BEFORE" "$WORK/before" "$@"
  $packer "$AFTER" "$WORK/after" "$@"
  if [ "$packer" = pack_fixed ] && [ "$(cat again.* | sha256sum)" != "$(cat before.* | sha256sum)" ]; then
    echo "NOT REPEATABLE $name"
    failures=$((failures + 1))
    return
  fi
  local b a
  b=$(cat before.* | sha256sum | cut -c1-16)
  a=$(cat after.* | sha256sum | cut -c1-16)
  if [ "$a" != "$b" ]; then
    echo "DIFFERENT $name ($b / $a)"
    failures=$((failures + 1))
    return
  fi
  # Both extractors give the same files.
  local pw=()
  for o in "$@"; do case $o in -p*) pw=(-p "${o#-p}");; -hp*) pw=(-p "${o#-hp}");; esac; done
  local first=before.kiv
  [ -e before.part1.kiv ] && first=before.part1.kiv
  rm -rf xb xa && mkdir xb xa
  "$BEFORE/tools/kivx" x "${pw[@]}" -y -o xb $first >/dev/null 2>&1 || true
  "$AFTER/tools/kivx" x "${pw[@]}" -y -o xa $first >/dev/null 2>&1 || true
  if ! diff -r xb xa >/dev/null || ! diff -r set xa/set >/dev/null; then
    echo "EXTRACTED DIFFERENT $name"
    failures=$((failures + 1))
    return
  fi
  echo "same $name $(cat before.* | wc -c) $b"
}

for m in 0 1 2 3 4 5; do
  for solid in "" -s; do
    for f in -mf -mf-; do
      for c in auto lz ppm; do
        [ $m = 0 ] && { [ $f = -mf- ] || [ $c != auto ]; } && continue
        compare "-m$m $solid $f -c $c" pack -m$m $solid $f -c $c
      done
    done
  done
done
compare "-m3 -po 16 -pm 8 -c ppm -s" pack -m3 -po 16 -pm 8 -c ppm -s
compare "-m5 -po 40 -c ppm" pack -m5 -po 40 -c ppm
compare "-m3 -v 300k" pack -m3 -v 300k
compare "-m5 -s -v 200k -ve" pack -m5 -s -v 200k -ve
for m in 0 3 5; do
  compare "-m$m -psecret" pack_fixed -m$m -psecret
  compare "-m$m -s -hpsecret" pack_fixed -m$m -s -hpsecret
done
echo "$runs runs, $failures different (work folder $WORK)"
[ $failures = 0 ]
