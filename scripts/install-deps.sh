#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the benchmarks and the 32-bit build need,
# only when one of them is missing. Run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config g++ clang-14 libclang-rt-14-dev binutils
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev libyuv-dev
  libgtest-dev libbenchmark-dev mate-backgrounds
)
packages_i386=(
  g++-multilib libjpeg62-turbo-dev:i386 libturbojpeg0-dev:i386 libpng-dev:i386 zlib1g-dev:i386
  libgtest-dev:i386 libyuv-dev:i386
)

want=("${packages[@]}")
if [ "${KIV_WITH_I386:-0}" = 1 ]; then
  want+=("${packages_i386[@]}")
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
if [ "${KIV_WITH_I386:-0}" = 1 ]; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
