# Test support shared by the test executables.
add_library(dorozov_testing STATIC
  src/testing/tmux_session.cc)
target_include_directories(dorozov_testing PUBLIC ${CMAKE_SOURCE_DIR}/src)
