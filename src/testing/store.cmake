# Builds stores for tests and benchmarks.
add_library(dorozov_store_builder STATIC src/testing/store_builder.cc)
target_include_directories(dorozov_store_builder PUBLIC ${CMAKE_SOURCE_DIR}/src)

add_executable(dorozov-make-store tools/make_store.cc)
target_link_libraries(dorozov-make-store PRIVATE dorozov_store_builder)
