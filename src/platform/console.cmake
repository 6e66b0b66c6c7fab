# The console: the text screen and keyboard on a terminal or redirected I/O.
include(src/testing/testing.cmake)

add_library(dorozov_console STATIC
  src/platform/break_signal.cc
  src/platform/display_encoding.cc
  src/platform/host_console.cc
  src/platform/key_decoder.cc
  src/platform/line_echo.cc
  src/platform/screen_model.cc
  src/platform/screen_render.cc
  src/platform/terminal_mode.cc)
target_link_libraries(dorozov_console PUBLIC dorozov_base)

add_executable(console_demo src/platform/console_demo.cc)
target_link_libraries(console_demo PRIVATE dorozov_console)

dorozov_test(console_test
  SOURCES
    src/platform/screen_model_test.cc
    src/platform/console_input_test.cc
    src/platform/screen_render_test.cc
    src/platform/host_console_test.cc
  LIBS dorozov_console dorozov_testing)
target_compile_definitions(console_test PRIVATE
  CONSOLE_DEMO="$<TARGET_FILE:console_demo>")
add_dependencies(console_test console_demo)
