#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing
# (lintian checks the built package).
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev tmux clang libclang-rt-14-dev
  clang-format locales dpkg-dev man-db groff-base fusefat dosfstools lintian
  libicu-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
