#!/usr/bin/env bash
# Installs what building, testing and benchmarking kivsfx needs on a Debian 12 machine.
# Idempotent: when everything is present it prints nothing and returns at once.
set -euo pipefail

need_pkgs=(
  build-essential cmake ninja-build pkg-config git
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386
  xvfb xdotool imagemagick x11-utils
  clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libdeflate-tools libssl-dev openssl
  p7zip-full zip unzip gzip hyperfine time
  python3 perl file diffutils
  icoutils osslsigncode locales
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  missing=(i386-arch)
fi
for p in "${need_pkgs[@]}"; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$st" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}" >&2
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}" >/dev/null
echo "bootstrap: done" >&2
