#!/usr/bin/env bash
# Measures dorozov against the floor program on generated stores.
#
#   bench/run_benchmark.sh [BUILD_DIR]
#
# For each size (SIZES, default "1000 3000 9999" entries; 10 % dead, 5 %
# missing, 50 % renumbered, three areas) it builds a pristine store, then
# times dorozov headless (answer "Y" on standard input, output to a file,
# COMSPEC unset, so the built-in interpreter runs the master script) and the
# floor program in alternating pairs, each on a fresh copy of the store for
# every run. It prints the medians, the median of the pairs' ratios, dorozov's peak memory and the ratio to the
# program's own estimate (one second for every 20 records). The largest
# store is also run RUNS times in an 80 x 25 tmux terminal, typing Y at the
# question.
#
# Environment: RUNS (timed runs per command, default 10), SIZES, SYNC_COPY
# (1: each copy is synced before its run, the default; 0: not), STRAY (that
# many files no entry names, put into the first area of every store; default
# 0), FLOOR_LISTING (1: the floor reads each area's listing once instead of
# opening each data file), WORK (a scratch directory; default a fresh
# temporary one, removed at the end).
# Not a test: timings depend on the machine and its disks.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build-bench}
RUNS=${RUNS:-10}
SIZES=${SIZES:-"1000 3000 9999"}

need_package() {  # need_package COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "installing $2" >&2
  if ! apt-get install -y "$2" >/dev/null 2>&1; then
    apt-get update >/dev/null 2>&1
    apt-get install -y "$2" >/dev/null
  fi
}
need_package hyperfine hyperfine
need_package tmux tmux
[ -x /usr/bin/time ] || need_package /usr/bin/time time
need_package cmake cmake
need_package ninja ninja-build

cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target dorozov dorozov-floor dorozov-make-store >/dev/null
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)  # the runs start in the store's directory
DOROZOV=$BUILD_DIR/dorozov
FLOOR=$BUILD_DIR/dorozov-floor
MAKE_STORE=$BUILD_DIR/dorozov-make-store

if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/dorozov-bench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
printf 'Y\n' >"$WORK/answer"
# A store that is compacted has long been on disk. The copy made for a run
# is therefore synced before the run starts: otherwise the file system is
# still writing the copy back while the run goes on, and the first syncs of
# either program wait for that as well (SYNC_COPY=0 leaves that out).
SYNC_COPY=${SYNC_COPY:-1}
sync_step=""
[ "$SYNC_COPY" = 1 ] && sync_step=" && sync"
# hyperfine's --prepare: a fresh copy of the pristine store of size $1.
printf '#!/bin/sh\nrm -rf "%s/run" && cp -a "%s/pristine-$1" "%s/run"%s\n' "$WORK" "$WORK" "$WORK" \
  "$sync_step" >"$WORK/prepare.sh"

# fresh_copy SIZE DEST: DEST becomes a copy of the pristine store.
fresh_copy() {
  rm -rf "$2"
  cp -a "$WORK/pristine-$1" "$2"
  if [ "$SYNC_COPY" = 1 ]; then sync; fi
}

# median_column and time_pairs.
source "$SOURCE_DIR/bench/paired_timing.sh"

# The program under test, as hyperfine's shell runs it.
dorozov_command() {
  echo "cd '$WORK/run' && env -u COMSPEC LANG=C.UTF-8 '$DOROZOV' <'$WORK/answer' >'$WORK/output.txt' 2>&1"
}

# terminal_seconds SIZE: wall time of one run in an 80 x 25 tmux terminal,
# from the start of the session until the pane is dead; Y is typed as soon
# as the question shows.
terminal_seconds() {
  local socket="dorozov-bench-$$" config="$WORK/tmux.conf"
  printf 'set -g remain-on-exit on\nset -g status off\nset -g default-terminal screen\n' >"$config"
  fresh_copy "$1" "$WORK/run"
  local start end
  start=$(date +%s%N)
  tmux -L "$socket" -f "$config" new-session -d -s bench -x 80 -y 25 \
    "cd '$WORK/run' && exec env -u COMSPEC LANG=C.UTF-8 '$DOROZOV'"
  until tmux -L "$socket" capture-pane -p -t bench | grep -q '(Y/N)'; do sleep 0.005; done
  tmux -L "$socket" send-keys -t bench Y Enter
  until [ "$(tmux -L "$socket" display-message -p -t bench '#{pane_dead}')" = 1 ]; do
    sleep 0.01
  done
  end=$(date +%s%N)
  tmux -L "$socket" kill-server 2>/dev/null || true
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# add_stray_files STORE: STRAY files that no entry names, which a sort
# leaves where they are, in the store's first area directory.
STRAY=${STRAY:-0}
FLOOR_OPTIONS=""
[ "${FLOOR_LISTING:-0}" = 1 ] && FLOOR_OPTIONS="--listing"
add_stray_files() {
  [ "$STRAY" -gt 0 ] || return 0
  local area
  area=$(find "$1" -mindepth 1 -maxdepth 1 -type d -iname 'area0' | head -1)
  [ -n "$area" ] || { echo "no first area directory in $1" >&2; exit 1; }
  (cd "$area" && seq -f 'S%07g.TXT' 1 "$STRAY" | xargs touch)
}

rows=()
for size in $SIZES; do
  echo "== $size entries" >&2
  rm -rf "$WORK/pristine-$size"
  "$MAKE_STORE" "$WORK/pristine-$size" --entries "$size" --dead 0.1 --missing 0.05 \
    --renumbered 0.5 --data-size 64 --seed 1
  add_stray_files "$WORK/pristine-$size"

  # Both programs must leave the same store, or the comparison means nothing.
  fresh_copy "$size" "$WORK/run"
  (cd "$WORK/run" && env -u COMSPEC LANG=C.UTF-8 "$DOROZOV" <"$WORK/answer" >"$WORK/output.txt" 2>&1)
  fresh_copy "$size" "$WORK/floor-run"
  "$FLOOR" $FLOOR_OPTIONS "$WORK/floor-run"
  if ! diff -r "$WORK/run" "$WORK/floor-run" >/dev/null; then
    echo "dorozov and the floor program left different stores for $size entries" >&2
    exit 1
  fi

  # Alternating pairs on fresh copies, dorozov first; the ratio is taken
  # pair by pair.
  time_pairs "sh '$WORK/prepare.sh' $size" "$WORK/pairs-$size.txt" "$(dorozov_command)" \
    "'$FLOOR' $FLOOR_OPTIONS '$WORK/run'"

  peak_kb=0
  for _ in 1 2 3; do
    fresh_copy "$size" "$WORK/run"
    kb=$(cd "$WORK/run" && env -u COMSPEC LANG=C.UTF-8 /usr/bin/time -f '%M' -o "$WORK/time.txt" \
      "$DOROZOV" <"$WORK/answer" >"$WORK/output.txt" 2>&1 && cat "$WORK/time.txt")
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
  done

  records=$((size + 1))
  rows+=("$size $records $(median_column 1 "$WORK/pairs-$size.txt") \
$(median_column 2 "$WORK/pairs-$size.txt") $(median_column 3 "$WORK/pairs-$size.txt") $peak_kb")
done

largest=${SIZES##* }
echo "== $largest entries in an 80 x 25 terminal" >&2
terminal=()
for _ in $(seq "$RUNS"); do terminal+=("$(terminal_seconds "$largest")"); done
terminal_median=$(printf '%s\n' "${terminal[@]}" | sort -n |
  awk '{ t[NR] = $1 } END { print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }')

echo
printf '%-8s %8s %12s %12s %8s %12s %10s %12s\n' entries records dorozov_s floor_s ratio peak_MiB estimate_s vs_estimate
for row in "${rows[@]}"; do
  read -r size records dorozov floor ratio kb <<<"$row"
  awk -v n="$size" -v r="$records" -v d="$dorozov" -v f="$floor" -v q="$ratio" -v kb="$kb" 'BEGIN {
    est = int(r / 20)
    printf "%-8d %8d %12.4f %12.4f %8.2f %12.2f %10d %12.5f\n",
      n, r, d, f, q, kb / 1024, est, (est > 0 ? d / est : 0)
  }'
done
echo "(medians of $RUNS alternating pairs; ratio: the median of the pairs' ratios)"
first=${rows[0]}
last=${rows[${#rows[@]}-1]}
read -r first_size _ first_time _ _ _ <<<"$first"
read -r last_size _ last_time last_floor _ _ <<<"$last"
awk -v a="$first_size" -v b="$last_size" -v ta="$first_time" -v tb="$last_time" \
  -v term="$terminal_median" -v f="$last_floor" -v runs="$RUNS" 'BEGIN {
  printf "\ngrowth %d -> %d entries: %.2f times (entries %.2f times)\n", a, b, tb / ta, b / a
  printf "terminal 80x25, %d entries: median %.4f s of %d runs, %.2f times the floor\n", b, term, runs, term / f
}'
