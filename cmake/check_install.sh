#!/usr/bin/env bash
# Installs the build tree $1 into a temporary prefix and builds its Debian
# package; fails unless the binary and the manual page are in place in both.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/dorozov-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/dorozov" ] || fail "bin/dorozov not installed"
[ -f "$work/prefix/share/man/man1/dorozov.1.gz" ] || fail "share/man/man1/dorozov.1.gz not installed"
"$work/prefix/bin/dorozov" --version | grep -q '^dorozov ' || fail "installed binary does not run"
env -i PATH="$PATH" LANG=C.UTF-8 man -l "$work/prefix/share/man/man1/dorozov.1.gz" 2>/dev/null |
  grep -q 'DRY RUN' || fail "installed manual page does not render"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack -G DEB failed"
shopt -s nullglob
debs=("$work"/package/*.deb)
[ "${#debs[@]}" -eq 1 ] || fail "expected one .deb, found ${#debs[@]}"
deb=${debs[0]}
case "$(basename "$deb")" in
  dorozov_*_*.deb) ;;
  *) fail "package file name $(basename "$deb") is not name_version_arch.deb" ;;
esac
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/dorozov ./usr/share/man/man1/dorozov.1.gz; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from the package:"$'\n'"$contents"
done
[ "$(dpkg-deb -f "$deb" Package)" = dorozov ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends not found from the binary"
echo "install tree and package: ok"
