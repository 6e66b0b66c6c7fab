# Builds stores for tests and benchmarks, and runs programs headless.
add_library(dorozov_store_builder STATIC
  src/testing/store_builder.cc
  src/testing/program_runner.cc
  src/testing/fixtures.cc)
target_include_directories(dorozov_store_builder PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(dorozov_store_builder PRIVATE DOROZOV_BINARY="${DOROZOV_BINARY}")

add_executable(dorozov-make-store tools/make_store.cc)
target_link_libraries(dorozov-make-store PRIVATE dorozov_store_builder)
