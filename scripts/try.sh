#!/usr/bin/env bash
# Installs what is missing, builds dorozov and what it installs (its manual
# page, copyright file and changelog), and runs it on a fresh copy of the
# bundled sample store. Answer Y at the question to compact it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target dorozov dorozov_manual_page
store=$(mktemp -d "${TMPDIR:-/tmp}/dorozov-sample.XXXXXX")
cp -R examples/store/. "$store"
echo "Sample store copied to $store"
status=0
(cd "$store" && "$OLDPWD/build/dorozov") || status=$?
echo "dorozov ended with exit code $status. The store after the run:"
(cd "$store" && find . -type f | sort)
exit "$status"
