# cmake -DINPUT=<page> -DOUTPUT=<page>.gz [-DVERSION=<version>] -P compress_page.cmake
# Writes INPUT compressed as Debian wants it (gzip -9n: best compression, no
# name or time stamp, so the same input gives the same bytes). With VERSION,
# a manual page's title line "dorozov" becomes "dorozov <VERSION>".
get_filename_component(plain ${OUTPUT} NAME_WLE)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(READ ${INPUT} text)
if(DEFINED VERSION)
  string(REGEX REPLACE "\n(\\.TH [^\n]*) dorozov " "\n\\1 \"dorozov ${VERSION}\" " text "${text}")
  if(NOT text MATCHES "\n\\.TH [^\n]*\"dorozov ${VERSION}\"")
    message(FATAL_ERROR "${INPUT}: no .TH line with the program name as its source")
  endif()
endif()
file(WRITE ${dir}/${plain} "${text}")
execute_process(COMMAND gzip -9nc ${dir}/${plain} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${INPUT}")
endif()
