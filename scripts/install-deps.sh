#!/usr/bin/env bash
# Installs the Debian packages that are missing: with --build-only those the
# program needs to build (a C++20 compiler, CMake, Ninja, ICU), else also
# those the tests need (GoogleTest, Google Benchmark, tmux, clang for the
# fuzz targets, FUSE FAT tools for the FAT volume tests, mtools, parted and
# dosfstools to build and check the disk images of the image tests, lintian
# for the built package). Installing needs root: the script uses sudo where
# it is not run as root and sudo is there.
set -euo pipefail
packages=(cmake ninja-build g++ libicu-dev)
case "${1:-}" in
  --build-only) ;;
  "")
    packages+=(libgtest-dev libbenchmark-dev tmux clang libclang-rt-14-dev clang-format
      locales dpkg-dev man-db groff-base fusefat dosfstools mtools parted lintian)
    ;;
  *)
    echo "usage: $0 [--build-only]" >&2
    exit 2
    ;;
esac
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "install-deps.sh: run this script as root to install them (there is no sudo)" >&2
    exit 1
  fi
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
