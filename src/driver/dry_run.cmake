# The dry run, and the first-contact hints that the program and the dry run
# print after a fatal end.
add_library(dorozov_dry_run STATIC
  src/driver/dry_run.cc
  src/driver/dry_run_console.cc
  src/driver/dry_run_files.cc
  src/driver/dry_run_report.cc
  src/driver/dry_run_scratch.cc
  src/driver/first_contact_hint.cc)
target_link_libraries(dorozov_dry_run PUBLIC dorozov_parts dorozov_files dorozov_console)
target_link_libraries(dorozov PRIVATE dorozov_dry_run)

dorozov_test(dry_run_test
  SOURCES src/driver/dry_run_test.cc
  LIBS dorozov_store_builder
  RUNS dorozov)

dorozov_test(first_contact_hint_test
  SOURCES src/driver/first_contact_hint_test.cc
  LIBS dorozov_store_builder dorozov_testing
  RUNS dorozov)
