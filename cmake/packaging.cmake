# Installation (the binary in bin, the manual page in share/man/man1) and the
# Debian package built by CPack: cpack -G DEB in the build directory.
include(GNUInstallDirs)

# Debian installs manual pages compressed with gzip -9n.
set(DOROZOV_MANUAL_PAGE ${CMAKE_BINARY_DIR}/dorozov.1.gz)
add_custom_command(OUTPUT ${DOROZOV_MANUAL_PAGE}
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/docs/dorozov.1
    ${DOROZOV_MANUAL_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/dorozov.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(dorozov_manual_page ALL DEPENDS ${DOROZOV_MANUAL_PAGE})
install(FILES ${DOROZOV_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorozov)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dorozov maintainers <dorozov@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compacts an entry store and renumbers its entries")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME dorozov)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the binary (dpkg-shlibdeps, dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description; the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "dorozov works on a store made of an index FILES.DAT of 256-byte records
and one data file per entry in three area directories. It drops dead
entries and entries whose data file is missing, renumbers the others
1, 2, 3 and so on, writes the new index and has a batch script delete
and rename the data files to match. A dry run shows what a run would do.")
include(CPack)

# The install tree and the package's file list.
add_test(NAME install_and_package
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_install.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_and_package PROPERTIES TIMEOUT 300)
# The manual page renders without a warning, in a UTF-8 and an ASCII locale.
add_test(NAME manual_page_renders
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/check_manual_page.sh ${CMAKE_SOURCE_DIR}/docs/dorozov.1)
