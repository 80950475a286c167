#!/bin/bash
# installer_tree.sh OUT: an installer-like tree in OUT/app, for measuring the order of solid
# archives (kivpack -s against -s --scan-order): programs and DLLs of Wine's PE build (debug
# info stripped), some in plug-in folders; message catalogs in a folder per language; help
# pages per language; pictures; HTML documents from the benchmark corpus. Made from what this
# machine has installed, so its exact bytes depend on the system's packages.
set -eu
export LC_ALL=C
OUT=$1
here=$(cd "$(dirname "$0")" && pwd)
corpus=${KIV_CORPUS:-$here/corpus}
wine=/usr/lib/i386-linux-gnu/wine/i386-windows
[ -d $wine ] || wine=/usr/lib/wine/i386-windows
[ -d $wine ] || { echo "no Wine PE programs in $wine"; exit 1; }
rm -rf "$OUT/app"
mkdir -p "$OUT/app/bin" "$OUT/app/plugins" "$OUT/app/res" "$OUT/app/docs"
pick() {  # pick REGEX COUNT: that many file names of the Wine folder, in a fixed mixed order
  ls "$wine" | grep -E "$1" | while read -r f; do echo "$(echo "$f" | md5sum | cut -c1-8) $f"; done |
    sort | head -n "$2" | cut -d' ' -f2
}
strip_to() { SOURCE_DATE_EPOCH=1704067200 i686-w64-mingw32-strip --strip-debug -o "$2" "$1"; }
for f in $(pick '\.(exe|dll)$' 40); do strip_to "$wine/$f" "$OUT/app/bin/$f"; done
n=0
for f in $(pick '^(d3d|dx|x3d|msv|wmv|mf).*\.dll$' 15); do
  d="$OUT/app/plugins/p$((n % 3))"
  mkdir -p "$d"
  n=$((n + 1))
  strip_to "$wine/$f" "$d/$f"
done
for l in de fr es ru ja pl pt_BR zh_CN it sv cs nl; do
  d="$OUT/app/locale/$l/LC_MESSAGES"
  mkdir -p "$d"
  for m in coreutils tar bash dpkg apt findutils diffutils grep sed; do
    if [ -f "/usr/share/locale/$l/LC_MESSAGES/$m.mo" ]; then cp "/usr/share/locale/$l/LC_MESSAGES/$m.mo" "$d/"; fi
  done
done
for l in de fr es ru ja pl it sv; do
  d="$OUT/app/help/$l"
  mkdir -p "$d"
  for f in $(ls "/usr/share/man/$l/man1" 2>/dev/null | head -25); do
    zcat "/usr/share/man/$l/man1/$f" > "$d/${f%.gz}.txt" 2>/dev/null || true
  done
done
find /usr/share/icons -name '*.png' -size +2k 2>/dev/null | sort | head -60 | while read -r f; do
  cp "$f" "$OUT/app/res/$(echo "$f" | md5sum | cut -c1-6)-$(basename "$f")"
done
if [ -d "$corpus/text" ]; then
  find "$corpus/text" -name '*.html' | sort | head -40 | while read -r f; do cp "$f" "$OUT/app/docs/"; done
fi
find "$OUT/app" -exec touch -d '2024-01-01 00:00:00' {} +
echo "$(du -sb "$OUT/app" | cut -f1) bytes in $(find "$OUT/app" -type f | wc -l) files"
