# Reliability tests: fault and break sweeps over whole in-process runs, crash
# consistency, malformed stores through the binary, two runs at once.
add_library(dorozov_fault STATIC
  src/testing/fault_file_services.cc
  src/testing/fault_store_model.cc
  src/testing/fault_run.cc
  src/testing/fault_judge.cc)
target_link_libraries(dorozov_fault PUBLIC dorozov_parts dorozov_files dorozov_console
  dorozov_interpreter dorozov_store_builder)

dorozov_test(fault_sweep_test
  SOURCES src/driver/fault_sweep_test.cc
  LIBS dorozov_fault)

dorozov_test(break_sweep_test
  SOURCES src/driver/break_sweep_test.cc
  LIBS dorozov_fault)

# The crash model is fed by the process's real fsync calls.
dorozov_test(crash_consistency_test
  SOURCES src/completion/crash_consistency_test.cc src/testing/crash_sync_log.cc
  LIBS dorozov_fault)
target_link_options(crash_consistency_test PRIVATE -Wl,--wrap=fsync)

dorozov_test(bad_input_test
  SOURCES src/driver/bad_input_test.cc
  LIBS dorozov_fault
  RUNS dorozov)

dorozov_test(two_runs_test
  SOURCES src/driver/two_runs_test.cc
  LIBS dorozov_fault
  RUNS dorozov)
