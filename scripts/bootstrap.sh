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
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}" >/dev/null
  echo "bootstrap: done" >&2
fi

# A Russian locale in code page 1251, for Wine runs of installers under that ANSI code page.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.cp1251'; then
  echo "bootstrap: making the locale ru_RU.CP1251" >&2
  $SUDO localedef -i ru_RU -f CP1251 ru_RU.CP1251
fi
