#!/usr/bin/env bash
# Measures a sort inside a PC-98 disk image against the same sort in a host
# directory.
#
#   bench/run_image_benchmark.sh [BUILD_DIR]
#
# For each size (SIZES, default 9999 entries; 10 % dead, 5 % missing, 50 %
# renumbered, three areas) it builds a pristine store, and a raw hard disk of
# 64 MiB with a PC-98 table and one FAT16 partition (4 KiB clusters) that
# mcopy fills with the same store. Drive C: is the image (DOROZOV_DRIVE_C),
# whose root holds CONFIG.DAT too, or the host directory. Both are timed
# headless (answer "Y", COMSPEC unset) in alternating pairs, each run on a
# fresh copy of the image or the directory, and the median of the pairs'
# ratios is printed. Both runs must leave the
# same store (compared through mcopy), or the figures mean nothing.
#
# Environment: RUNS (timed pairs, default 10), SIZES, WORK (a scratch
# directory; default a fresh temporary one, removed at the end).
# Not a test: timings depend on the machine and its disks.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build-bench}
RUNS=${RUNS:-10}
SIZES=${SIZES:-"9999"}

for tool in hyperfine mcopy parted mkfs.fat; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
  command -v "$tool" >/dev/null 2>&1 || {
    echo "$tool is missing (scripts/install-deps.sh installs mtools, parted and dosfstools)" >&2
    exit 1
  }
done

cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target dorozov dorozov-make-store >/dev/null
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
DOROZOV=$BUILD_DIR/dorozov
MAKE_STORE=$BUILD_DIR/dorozov-make-store

if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/dorozov-image-bench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
printf 'Y\n' >"$WORK/answer"
export MTOOLS_SKIP_CHECK=1
OFFSET=$((1 << 20))

# make_image STORE IMAGE: a raw PC-98 disk whose FAT16 partition holds the
# store's directories and files (CONFIG.DAT too, as a user's image holds it).
make_image() {
  rm -f "$2"
  truncate -s 64M "$2"
  parted -s "$2" mklabel pc98 mkpart primary fat16 1MiB 63MiB 2>/dev/null
  mkfs.fat -F 16 -S 512 -s 8 --offset $((OFFSET / 512)) "$2" $((62 * 1024)) >/dev/null 2>&1
  (cd "$1" && mcopy -s -i "$2@@$OFFSET" ./* ::/)
}

# prepare.sh SIZE: fresh copies of both pristine stores, on the disk.
printf '#!/bin/sh\nset -e\nrm -rf "%s/host" "%s/run.img"\ncp -a "%s/pristine-$1" "%s/host"\ncp "%s/pristine-$1.img" "%s/run.img"\nsync\n' \
  "$WORK" "$WORK" "$WORK" "$WORK" "$WORK" "$WORK" >"$WORK/prepare.sh"

# median_column and time_pairs.
source "$SOURCE_DIR/bench/paired_timing.sh"

image_command() {
  echo "cd '$WORK/config' && env -u COMSPEC LANG=C.UTF-8 DOROZOV_DRIVE_C='$WORK/run.img' '$DOROZOV' <'$WORK/answer' >'$WORK/image-output.txt' 2>&1"
}
host_command() {
  echo "cd '$WORK/host' && env -u COMSPEC LANG=C.UTF-8 '$DOROZOV' <'$WORK/answer' >'$WORK/host-output.txt' 2>&1"
}

rows=()
for size in $SIZES; do
  echo "== $size entries" >&2
  rm -rf "$WORK/pristine-$size" "$WORK/config"
  "$MAKE_STORE" "$WORK/pristine-$size" --entries "$size" --dead 0.1 --missing 0.05 \
    --renumbered 0.5 --data-size 64 --seed 1
  make_image "$WORK/pristine-$size" "$WORK/pristine-$size.img"
  mkdir -p "$WORK/config"
  cp "$WORK/pristine-$size/CONFIG.DAT" "$WORK/config/"

  # Both runs must leave the same store.
  sh "$WORK/prepare.sh" "$size"
  sh -c "$(image_command)" || {
    echo "the run inside the image failed:" >&2
    cat "$WORK/image-output.txt" >&2
    exit 1
  }
  sh -c "$(host_command)"
  rm -rf "$WORK/from-image"
  mkdir "$WORK/from-image"
  mcopy -s -n -i "$WORK/run.img@@$OFFSET" '::/*' "$WORK/from-image/"
  if ! diff -r "$WORK/host" "$WORK/from-image" >/dev/null; then
    echo "the image and the host directory were left different for $size entries" >&2
    diff -r "$WORK/host" "$WORK/from-image" | head >&2
    exit 1
  fi

  time_pairs "sh '$WORK/prepare.sh' $size" "$WORK/pairs-$size.txt" "$(image_command)" \
    "$(host_command)"
  rows+=("$size $(median_column 1 "$WORK/pairs-$size.txt") $(median_column 2 "$WORK/pairs-$size.txt") \
$(median_column 3 "$WORK/pairs-$size.txt")")
done

echo
printf '%-8s %12s %12s %8s\n' entries image_s host_s ratio
for row in "${rows[@]}"; do
  read -r size image host ratio <<<"$row"
  printf '%-8d %12.4f %12.4f %8.2f\n' "$size" "$image" "$host" "$ratio"
done
echo "(medians of $RUNS alternating pairs; ratio: the median of the pairs' ratios, image / host)"
