#!/usr/bin/env bash
# Tries dorozov on a fresh copy of the bundled sample store. It needs only
# what the program's build needs (a C++20 compiler, CMake, Ninja and ICU),
# installs those where they are missing, and builds the program alone, with
# no tests, in build-try/. It shows the store, what a run would do, the run
# itself (answer Y and Enter at its question) and the store afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build-only
cmake -S . -B build-try -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-try --target dorozov
dorozov=$PWD/build-try/dorozov
store=$(mktemp -d "${TMPDIR:-/tmp}/dorozov-sample.XXXXXX")
cp -R examples/store/. "$store"
cd "$store"

# The data files of each area directory, in number order.
show_store() {
  local area
  echo "  SYS/FILES.DAT: $(($(stat -c %s SYS/FILES.DAT) / 256)) records of 256 bytes"
  for area in AREA0 AREA1 AREA2; do
    echo "  $area: $(find "$area" -name '*.KPX' -printf '%f\n' | sort -n | paste -sd ' ')"
  done
}

echo
echo "The sample store, copied to $store:"
show_store
echo
echo "What a run would do, from 'dorozov --dry-run' (which changes nothing):"
"$dorozov" --dry-run | sed 's/^/  /'
cat <<'TEXT'

Now the run itself. It clears the screen (it needs a terminal of at least
80 x 25), shows its banner, a warning in Japanese (stopping a sort midway
can leave the index in disorder) and asks
    ソートを開始していいですか(Y/N):    (may the sort begin? Y/N)
Type Y and press Enter: the answer is a line, and nothing happens until
Enter. Any other answer ends the run and changes nothing. Ctrl+C stops it.
TEXT
if (: </dev/tty) 2>/dev/null; then
  read -r -p "Press Enter to start dorozov. " _ </dev/tty || true
fi
before=$(show_store)
status=0
"$dorozov" || status=$?
after=$(show_store)
echo
echo "The store after the run:"
echo "$after"
echo
if [ "$status" -ne 0 ]; then
  echo "dorozov ended with exit status $status (see 'dorozov --help' for what it means)."
elif [ "$before" = "$after" ]; then
  echo "dorozov ended with exit status 0 and changed nothing: the answer was not Y,"
  echo "or the run was stopped before the sort."
else
  cat <<'TEXT'
dorozov compacted the store: it dropped the dead entries and those whose
data file was missing, numbered the others 1, 2, 3 ... in index order, wrote
the new FILES.DAT and had its batch script delete and rename the data files
to match. The line on standard error above counts what it kept.
The "C>ECHO OFF" and "File not found" lines came from the batch script's
interpreter: the script deletes the file of each dropped entry and the name
each renamed file takes, and a delete of a name that no file has says "File
not found". They are harmless.
TEXT
fi
echo "The store stays in $store; the manual page is 'man -l docs/dorozov.1'."
exit "$status"
