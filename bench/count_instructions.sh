#!/usr/bin/env bash
# Counts the user-space instructions of one headless dorozov run on a
# generated store.
#
#   bench/count_instructions.sh [BUILD_DIR]
#
# Builds a store of ENTRIES entries (default 9999; 10 % dead, 5 % missing,
# RENUMBERED renumbered, default 0.85), runs dorozov on a fresh copy with "Y"
# on standard input, output to a file and COMSPEC unset (so the built-in
# interpreter runs the master script), and prints the user-space
# instructions: by `perf stat -e instructions:u` where the machine counts
# them, else by callgrind, whose profile is kept as WORK/callgrind.out for
# callgrind_annotate. Environment: ENTRIES, RENUMBERED, WORK (a scratch
# directory; default a fresh temporary one, removed at the end unless
# KEEP=1). Instruction counts hardly move with the machine's load; the
# figure is a measurement, never a test.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "${1:-$SOURCE_DIR/build-bench}" && pwd)
ENTRIES=${ENTRIES:-9999}
RENUMBERED=${RENUMBERED:-0.85}
DOROZOV=$BUILD_DIR/dorozov
MAKE_STORE=$BUILD_DIR/dorozov-make-store

if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/dorozov-count.XXXXXX")
  [ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$WORK"' EXIT
fi
printf 'Y\n' >"$WORK/answer"
rm -rf "$WORK/pristine" "$WORK/run"
"$MAKE_STORE" "$WORK/pristine" --entries "$ENTRIES" --dead 0.1 --missing 0.05 \
  --renumbered "$RENUMBERED" --data-size 64 --seed 1
cp -a "$WORK/pristine" "$WORK/run"

# perf reports "<not supported>" where the machine (often a virtual one)
# gives no counter; callgrind then counts the same instructions itself.
if command -v perf >/dev/null 2>&1 &&
  perf stat -x, -e instructions:u -o "$WORK/probe.txt" true 2>/dev/null &&
  ! grep -q 'not supported' "$WORK/probe.txt"; then
  (cd "$WORK/run" && env -u COMSPEC LANG=C.UTF-8 perf stat -x, -e instructions:u \
    -o "$WORK/perf.txt" "$DOROZOV" <"$WORK/answer" >"$WORK/output.txt" 2>&1)
  count=$(awk -F, '/instructions/ { print $1 }' "$WORK/perf.txt")
  tool=perf
else
  (cd "$WORK/run" && env -u COMSPEC LANG=C.UTF-8 valgrind --tool=callgrind \
    --callgrind-out-file="$WORK/callgrind.out" "$DOROZOV" <"$WORK/answer" \
    >"$WORK/output.txt" 2>"$WORK/valgrind.txt")
  count=$(awk '/Collected :/ { print $NF }' "$WORK/valgrind.txt")
  tool=callgrind
fi
printf '%s user instructions at %s entries (%s)\n' "$count" "$ENTRIES" "$tool"
