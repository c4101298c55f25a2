#!/usr/bin/env bash
# Installs the Debian 12 packages one or more purposes need, only those that are missing.
#   bash scripts/install-deps.sh [PURPOSE...]     (run as root; default: library)
# Purposes:
#   library  the library, the command-line tool and the platform stand-ins (scripts/run.sh)
#   tests    the test suite: GoogleTest, binutils for the export checks, djpeg, jpegtran, exiftran, ImageMagick and vipsthumbnail as oracles, groff for the manual page, the photographs of
#            mate-backgrounds (scripts/test.sh)
#   bench    the benchmarks (bench/compare): the same photographs
#   clang    the `clang` preset
#   fuzz     the `fuzz` preset: clang 14 with its sanitizer and libFuzzer runtimes
#   i386     the `i386` preset: the 32-bit compilers and libraries (also KIV_WITH_I386=1)
#   all      every purpose above (CI)
# Every purpose but the compilers' own includes `library`.
set -euo pipefail

library=(
  build-essential cmake pkg-config g++
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev libyuv-dev libexif-dev
)
tests=(libgtest-dev binutils mate-backgrounds libjpeg-turbo-progs exiftran groff-base imagemagick libvips-tools)
bench=(mate-backgrounds)
clang=(clang-14)
fuzz=(clang-14 libclang-rt-14-dev)
i386=(
  g++-multilib libjpeg62-turbo-dev:i386 libturbojpeg0-dev:i386 libpng-dev:i386 zlib1g-dev:i386
  libyuv-dev:i386 libgtest-dev:i386 libexif-dev:i386
)

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(library)
[ "${KIV_WITH_I386:-0}" = 1 ] && purposes+=(i386)

want=("${library[@]}")
with_i386=0
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    library) ;;
    tests) want+=("${tests[@]}") ;;
    bench) want+=("${bench[@]}") ;;
    clang) want+=("${clang[@]}") ;;
    fuzz) want+=("${fuzz[@]}") ;;
    i386) want+=("${i386[@]}"); with_i386=1 ;;
    all) want+=("${tests[@]}" "${bench[@]}" "${clang[@]}" "${fuzz[@]}" "${i386[@]}"); with_i386=1 ;;
    *) echo "install-deps: unknown purpose '$purpose' (library tests bench clang fuzz i386 all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The same package may be wanted by two purposes.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
if [ $with_i386 = 1 ]; then
  dpkg --add-architecture i386
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
