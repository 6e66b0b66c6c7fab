add_library(dorozov_base STATIC
  src/driver/run_error.cc
  src/platform/sjis_codec.cc)
target_include_directories(dorozov_base PUBLIC ${CMAKE_SOURCE_DIR}/src)

dorozov_test(run_error_test
  SOURCES src/driver/run_error_test.cc
  LIBS dorozov_base)
