# Whole-program stops of the built binary on real stores: kills, closed
# pipes, size limits, and a FAT volume mounted through FUSE.
add_library(dorozov_stop_testing STATIC
  src/testing/spawned_program.cc
  src/testing/tree_differences.cc)
target_include_directories(dorozov_stop_testing PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(dorozov_stop_testing PRIVATE DOROZOV_BINARY="${DOROZOV_BINARY}")

dorozov_test(stop_test
  SOURCES src/completion/stop_test.cc
  LIBS dorozov_store_builder dorozov_stop_testing
  RUNS dorozov)

# Runs on a FAT16 image mounted with fusefat; skipped where FUSE is missing.
add_library(dorozov_fat_volume STATIC src/testing/fat_volume.cc)
target_link_libraries(dorozov_fat_volume PUBLIC dorozov_stop_testing dorozov_store_builder)

dorozov_test(fat_volume_test
  SOURCES src/completion/fat_volume_test.cc
  LIBS dorozov_fat_volume
  RUNS dorozov)
