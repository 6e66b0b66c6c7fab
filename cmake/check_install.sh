#!/usr/bin/env bash
# Installs the build tree $1 into a temporary prefix and builds its Debian
# package; fails unless the binary, the manual page and the copyright file
# are in place in both, the Debian changelog and lintian override in the
# package only, all of them carry the one version, --version gives the
# copyright and licence, and lintian (when installed) finds no error and no
# warning in the package.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/dorozov-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
for path in bin/dorozov share/man/man1/dorozov.1.gz share/doc/dorozov/copyright; do
  [ -f "$work/prefix/$path" ] || fail "$path not installed"
done
for path in share/doc/dorozov/changelog.Debian.gz share/lintian; do
  [ ! -e "$work/prefix/$path" ] || fail "$path installed outside a Debian package"
done
version_text=$("$work/prefix/bin/dorozov" --version)
version=$(sed -n 's/^dorozov \([0-9][0-9.]*\)$/\1/p' <<<"$version_text")
[ -n "$version" ] || fail "installed binary does not print its version"
grep -q '^Copyright (C) [0-9]' <<<"$version_text" || fail "--version gives no copyright line"
grep -q '^License MIT' <<<"$version_text" || fail "--version names no licence"
# Each output is read whole before it is searched: under pipefail, grep -q
# leaving early would fail the pipeline whenever the writer gets SIGPIPE.
page_text=$(zcat "$work/prefix/share/man/man1/dorozov.1.gz")
grep -q "^\.TH DOROZOV 1 .* \"dorozov $version\" " <<<"$page_text" ||
  fail "the manual page's title line does not carry version $version"
rendered=$(env -i PATH="$PATH" LANG=C.UTF-8 man -l "$work/prefix/share/man/man1/dorozov.1.gz" 2>/dev/null)
grep -q 'DRY RUN' <<<"$rendered" || fail "installed manual page does not render"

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
for path in ./usr/bin/dorozov ./usr/share/man/man1/dorozov.1.gz \
  ./usr/share/doc/dorozov/copyright ./usr/share/doc/dorozov/changelog.Debian.gz \
  ./usr/share/lintian/overrides/dorozov; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from the package:"$'\n'"$contents"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/dorozov/changelog.Debian.gz | zcat |
  sed -n 1p | grep -q "^dorozov ($version-[0-9]*) " ||
  fail "the changelog's last entry is not version $version"
[ "$(dpkg-deb -f "$deb" Package)" = dorozov ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends not found from the binary"
dpkg-deb -f "$deb" Depends | grep -q 'libicu[0-9]' || fail "Depends lacks ICU, loaded at run time"
case "$(dpkg-deb -f "$deb" Version)" in
  "$version"-*) ;;
  *) fail "package version $(dpkg-deb -f "$deb" Version) is not $version-<revision>" ;;
esac
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian found errors or warnings"
else
  echo "lintian not installed: the package's lint is not checked"
fi
echo "install tree and package: ok"
