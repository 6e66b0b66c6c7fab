add_library(dorozov_base STATIC
  src/driver/run_error.cc
  src/platform/sjis_codec.cc)
target_include_directories(dorozov_base PUBLIC ${CMAKE_SOURCE_DIR}/src)
