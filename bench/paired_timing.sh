# Sourced by the benchmark scripts: timing two commands in alternating pairs
# and taking medians. Needs WORK (a scratch directory) and RUNS.

# median_column N FILE: the median of column N of FILE's lines.
median_column() {
  awk -v n="$1" '{ print $n }' "$2" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# time_pairs PREPARE OUT COMMAND_A COMMAND_B: after one warm-up pair, RUNS
# rounds each run COMMAND_A, then COMMAND_B, each after PREPARE (a fresh
# copy), so that a drift of the machine's speed falls on both alike. OUT gets
# a line a round: A's seconds, B's seconds and their ratio A / B.
time_pairs() {
  local prepare=$1 out=$2 first=$3 second=$4 round
  hyperfine --style none --runs 1 --prepare "$prepare" "$first" "$second" >/dev/null 2>&1
  : >"$out"
  for round in $(seq "$RUNS"); do
    hyperfine --style none --runs 1 --prepare "$prepare" --export-csv "$WORK/pair.csv" \
      "$first" "$second" >/dev/null
    awk -F, 'NR == 2 { a = $2 } NR == 3 { b = $2 } END { print a, b, a / b }' "$WORK/pair.csv" \
      >>"$out"
    echo "round $round: $(tail -1 "$out")" >&2
  done
}
