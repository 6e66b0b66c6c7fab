# libFuzzer targets (clang): every source of the program's libraries is
# compiled once more with coverage and the address and undefined-behaviour
# sanitizers, and each target links that copy.
set(DOROZOV_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer)
set(dorozov_fuzz_sources)
foreach(library dorozov_base dorozov_text dorozov_parts dorozov_files dorozov_console
    dorozov_interpreter)
  get_target_property(sources ${library} SOURCES)
  list(APPEND dorozov_fuzz_sources ${sources})
endforeach()
add_library(dorozov_fuzz_code STATIC ${dorozov_fuzz_sources})
target_include_directories(dorozov_fuzz_code PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_compile_options(dorozov_fuzz_code PUBLIC ${DOROZOV_FUZZ_FLAGS})

add_custom_target(fuzz_targets)
foreach(target number_value config_reader index_file batch_line)
  add_executable(fuzz_${target} fuzz/${target}_fuzz.cc)
  target_link_libraries(fuzz_${target} PRIVATE dorozov_fuzz_code)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  add_dependencies(fuzz_targets fuzz_${target})
endforeach()
