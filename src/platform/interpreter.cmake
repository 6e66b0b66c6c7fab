# The command interpreter: the built-in batch interpreter and host programs.
add_library(dorozov_interpreter STATIC
  src/platform/batch_line.cc
  src/platform/batch_interpreter.cc
  src/platform/host_command_interpreter.cc)
target_link_libraries(dorozov_interpreter PUBLIC dorozov_base)

dorozov_test(interpreter_test
  SOURCES
    src/platform/batch_line_test.cc
    src/platform/batch_interpreter_test.cc
    src/platform/host_command_interpreter_test.cc
  LIBS dorozov_interpreter dorozov_files dorozov_console)
