add_library(dorozov_text STATIC
  src/driver/text_rules.cc
  src/driver/number_rules.cc)
target_link_libraries(dorozov_text PUBLIC dorozov_base)
dorozov_test(text_rules_test
  SOURCES src/driver/text_rules_test.cc src/driver/number_rules_test.cc
  LIBS dorozov_text)
