# files component: DOS file services on the host file system.
add_library(dorozov_files STATIC
  src/platform/directory_locks.cc
  src/platform/dos_path.cc
  src/platform/host_errors.cc
  src/platform/host_file_services.cc
  src/platform/name_index.cc
  src/platform/open_file.cc)
# ICU gives the Unicode composition that names are compared in.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(dorozov_files PUBLIC dorozov_base PRIVATE ICU::uc)

dorozov_test(files_test
  SOURCES
    src/platform/dos_path_test.cc
    src/platform/name_index_test.cc
    src/platform/host_file_services_test.cc
  LIBS dorozov_files)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(lookup_bench bench/lookup_bench.cc)
  target_link_libraries(lookup_bench PRIVATE dorozov_files benchmark::benchmark)
endif()
