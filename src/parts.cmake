# The system's own code: the driver and the Parts that run on the seams.
add_library(dorozov_parts STATIC
  src/driver/check_break.cc
  src/driver/screen_output.cc
  src/driver/ask_line.cc
  src/driver/end_program.cc
  src/driver/program.cc
  src/driver/run_summary.cc
  src/config/setting_table.cc
  src/config/read_configuration.cc
  src/index/index_file.cc
  src/index/confirm_run.cc
  src/pass/rename_script.cc
  src/pass/store_preconditions.cc
  src/pass/renumber_pass.cc
  src/completion/master_script.cc
  src/completion/command_launch.cc
  src/completion/completion.cc
  src/completion/unfinished_run.cc
  src/completion/completion_journal.cc
  src/completion/finish_completion.cc)
target_link_libraries(dorozov_parts PUBLIC dorozov_text dorozov_base)

add_executable(dorozov src/driver/main.cc)
target_link_libraries(dorozov PRIVATE dorozov_parts dorozov_files dorozov_console
  dorozov_interpreter)
# --version prints the project's version.
target_compile_definitions(dorozov PRIVATE DOROZOV_VERSION="${PROJECT_VERSION}")
install(TARGETS dorozov RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

dorozov_test(program_test
  SOURCES src/driver/program_test.cc
  LIBS dorozov_store_builder
  RUNS dorozov)

# The command line and the end-of-run summary.
dorozov_test(command_line_test
  SOURCES src/driver/command_line_test.cc
  LIBS dorozov_store_builder
  RUNS dorozov)

dorozov_test(renumber_pass_test
  SOURCES src/pass/renumber_pass_test.cc
  LIBS dorozov_store_builder
  RUNS dorozov)

dorozov_test(completion_test
  SOURCES src/completion/completion_test.cc
  LIBS dorozov_store_builder
  RUNS dorozov)

# In-process tests of the Parts on the real seams.
add_library(dorozov_run_fixture STATIC src/testing/run_fixture.cc)
target_link_libraries(dorozov_run_fixture PUBLIC dorozov_parts dorozov_files dorozov_console
  dorozov_interpreter dorozov_store_builder)

dorozov_test(run_summary_test
  SOURCES src/driver/run_summary_test.cc
  LIBS dorozov_run_fixture)

dorozov_test(parts_test
  SOURCES src/config/read_configuration_test.cc
    src/index/index_file_test.cc
  LIBS dorozov_run_fixture)

dorozov_test(terminal_test
  SOURCES src/driver/terminal_test.cc
  LIBS dorozov_store_builder dorozov_testing
  RUNS dorozov)
target_compile_definitions(terminal_test PRIVATE DOROZOV_BINARY="${DOROZOV_BINARY}")
