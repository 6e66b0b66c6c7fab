# The floor program: the least work of a compaction, the benchmark's yardstick.
# Not installed; bench/run_benchmark.sh measures dorozov against it.
add_executable(dorozov-floor bench/floor.cc)

dorozov_test(floor_test
  SOURCES bench/floor_test.cc
  LIBS dorozov_store_builder)
target_compile_definitions(floor_test PRIVATE
  DOROZOV_FLOOR_BINARY="$<TARGET_FILE:dorozov-floor>")
add_dependencies(floor_test dorozov dorozov-floor)

# The fast look-ups give the answers of the general directory search.
dorozov_test(plain_lookup_test
  SOURCES bench/plain_lookup_test.cc
  LIBS dorozov_files)
