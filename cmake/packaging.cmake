# Installation (the binary, the manual page and the copyright file, each in
# its GNUInstallDirs place) and the Debian package built by CPack: cpack -G
# DEB in the build directory. The Debian changelog and the lintian override
# are the package's own: they are the "debian" component, which a plain
# install leaves out and the package takes in.

set(DOROZOV_MAINTAINER "dorozov developers <dorozov@users.noreply.example>")
# A non-native package: the upstream version and the packaging revision.
set(DOROZOV_DEBIAN_RELEASE 1)
set(DOROZOV_DEBIAN_VERSION ${PROJECT_VERSION}-${DOROZOV_DEBIAN_RELEASE})

# Files installed compressed with gzip -9n, the manual page with the
# project's version in its title line.
function(dorozov_compressed output input)
  cmake_parse_arguments(C "" "VERSION" "" ${ARGN})
  set(version_arg)
  if(C_VERSION)
    set(version_arg -DVERSION=${C_VERSION})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} ${version_arg}
      -P ${CMAKE_SOURCE_DIR}/cmake/compress_page.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/compress_page.cmake
    COMMENT "Compressing ${input}"
    VERBATIM)
endfunction()

set(DOROZOV_MANUAL_PAGE ${CMAKE_BINARY_DIR}/man/dorozov.1.gz)
dorozov_compressed(${DOROZOV_MANUAL_PAGE} ${CMAKE_SOURCE_DIR}/docs/dorozov.1
  VERSION ${PROJECT_VERSION})

configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in
  ${CMAKE_BINARY_DIR}/doc/changelog.Debian @ONLY)
set(DOROZOV_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
dorozov_compressed(${DOROZOV_CHANGELOG} ${CMAKE_BINARY_DIR}/doc/changelog.Debian)

# The copyright file in the machine-readable format, its licence text taken
# from LICENSE: the paragraphs after the copyright line, each line indented
# by one space and each empty line written " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " DOROZOV_LICENSE_TEXT " ${license}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)

add_custom_target(dorozov_manual_page ALL DEPENDS ${DOROZOV_MANUAL_PAGE} ${DOROZOV_CHANGELOG})
install(FILES ${DOROZOV_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${DOROZOV_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME dorozov
  COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# One package of everything a plain install installs, and the Debian files.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PACKAGE_NAME dorozov)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DOROZOV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compacts an entry store and renumbers its entries")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME dorozov)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DOROZOV_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DOROZOV_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the binary (dpkg-shlibdeps, dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ICU's common library is loaded when a name first needs composing, not
# linked, so the binary does not name it: the package does.
find_package(ICU REQUIRED COMPONENTS uc)
string(REGEX MATCH "^[0-9]+" DOROZOV_ICU_MAJOR "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libicu${DOROZOV_ICU_MAJOR}")
# The extended description; the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "dorozov works on a store made of an index FILES.DAT of 256-byte records
and one data file per entry in three area directories. It drops dead
entries and entries whose data file is missing, renumbers the others
1, 2, 3 and so on, writes the new index and has a batch script delete
and rename the data files to match. A dry run shows what a run would do.")
include(CPack)

if(BUILD_TESTING)
  # The install tree and the package's file list.
  add_test(NAME install_and_package
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_and_package PROPERTIES TIMEOUT 300)
  # The manual page renders without a warning, in a UTF-8 and an ASCII locale.
  add_test(NAME manual_page_renders
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_manual_page.sh ${CMAKE_SOURCE_DIR}/docs/dorozov.1)
endif()
