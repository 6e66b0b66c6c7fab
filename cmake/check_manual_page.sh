#!/usr/bin/env bash
# Renders the manual page $1 with man in a UTF-8 and in the C locale and
# fails when man or troff says anything.
set -euo pipefail
page=$1
status=0
for locale in C.UTF-8 C; do
  warnings=$(env -i PATH="$PATH" LANG="$locale" LC_ALL="$locale" MANWIDTH=80 \
    man --warnings -l "$page" 2>&1 >/dev/null) || { echo "man failed ($locale)"; status=1; }
  if [ -n "$warnings" ]; then
    echo "warnings in the $locale locale:"
    echo "$warnings"
    status=1
  fi
done
# Something was rendered: a section heading is there. The rendering is read
# whole first, so that grep -q leaving early cannot fail the pipeline.
rendered=$(env -i PATH="$PATH" LANG=C.UTF-8 man -l "$page" 2>/dev/null) || true
grep -q '^DRY RUN' <<<"$rendered" ||
  { echo "the page did not render"; status=1; }
exit "$status"
