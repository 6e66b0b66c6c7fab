#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole
# test suite: the normal build, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded parts under ThreadSanitizer,
# then the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
scripts/check_includes.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOROZOV_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
# Runs one build's suite, keeping its summary line for the closing count.
run_suite() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log"
}
run_suite build

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOROZOV_SANITIZE=ON \
  -DDOROZOV_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize

# Threads: the areas of the master script carried out side by side, under
# ThreadSanitizer: the interpreter's and the file services' tests, and a
# whole run on a store large enough for its areas to go apart.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOROZOV_TSAN=ON \
  -DDOROZOV_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target interpreter_test files_test dorozov dorozov-make-store
export TSAN_OPTIONS=halt_on_error=1:exitcode=66
build-tsan/interpreter_test --gtest_brief=1
build-tsan/files_test --gtest_brief=1
tsan_store=$(mktemp -d)
tsan_program=$PWD/build-tsan/dorozov
build-tsan/dorozov-make-store "$tsan_store/store" --entries 2000 --dead 0.1 --missing 0.05 \
  --renumbered 0.5 --seed 1 >/dev/null
(cd "$tsan_store/store" && printf 'Y\n' | env -u COMSPEC "$tsan_program" >/dev/null 2>&1)
rm -rf "$tsan_store"
unset TSAN_OPTIONS

# Fuzzing: the libFuzzer targets, built with clang and the sanitizers, each
# run for a bounded time on its seed corpus. Any crash, hang, sanitizer
# report or leak fails the script.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DDOROZOV_FUZZ=ON -DDOROZOV_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
fuzz_seconds=${DOROZOV_FUZZ_SECONDS:-20}
pids=()
for target in number_value config_reader index_file batch_line journal image_container \
  image_volume; do
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target/" \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"build-fuzz/fuzz_$target.log" 2>&1 &
  pids+=("$!")
done
status=0
fuzz_failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "a fuzz target failed; see build-fuzz/fuzz_*.log and build-fuzz/artifacts/" >&2
    status=1
    fuzz_failed=$((fuzz_failed + 1))
  fi
done
grep -H "stat::number_of_executed_units" build-fuzz/fuzz_*.log

# One closing count over both suites and the fuzz targets.
passed=0
skipped=0
for dir in build build-sanitize; do
  out_of=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log" | tail -n 1)
  not_run=$(grep -c '(Skipped)' "$dir/ctest.log" || true)
  passed=$((passed + ${out_of:-0} - not_run))
  skipped=$((skipped + not_run))
done
echo "tests: $((passed + ${#pids[@]} - fuzz_failed)) passed, $fuzz_failed failed, $skipped skipped"
exit "$status"
