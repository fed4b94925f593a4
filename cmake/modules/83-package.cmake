# The Debian package of the program, made from the install rules (82-install.cmake) by CPack:
#
#   cmake --build build --target package      ->  build/kelvo-desktop_<version>_<arch>.deb
#
# The package installs under /usr; its version is the program's, its dependencies are the libraries the
# program links (found by dpkg-shlibdeps), and the program file in it says "deb" as its installer kind,
# so its update requests ask for the Debian package of a release.
if(NOT TARGET kelvo-desktop OR NOT TARGET installer_kind)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KELVO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${KELVO_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KELVO_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "${KELVO_PRODUCT_NAME}: ${KELVO_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${KELVO_PUBLISHER}")
# The install runs with DESTDIR set to the package's tree and the prefix /usr, so what it writes (the
# desktop file's program path) names the paths the package installs to.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVO_PUBLISHER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Certificates for the update and CRM servers are checked against the system's store.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The desktop's package installer (PackageKit) installs the program's updates; without it the pill says so.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "packagekit")
# After the program and its files are in the package's tree, the program file's marker is set to "deb".
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package-tool.cmake
     CONTENT "set(KELVO_INSTALLER_KIND_TOOL \"$<TARGET_FILE:installer_kind>\")\n")
set(CPACK_KELVO_TOOL_FILE ${CMAKE_BINARY_DIR}/package-tool.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package_mark_deb.cmake)
include(CPack)

# The package built from this build tree into a scratch folder, read back with dpkg-deb.
find_program(KELVO_DPKG_DEB dpkg-deb)
find_program(KELVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELVO_DPKG_DEB AND KELVO_DPKG_SHLIBDEPS AND NOT KELVO_FUZZ)
  add_test(NAME deb_package
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/deb_package_test
                   -DCPACK=${CMAKE_CPACK_COMMAND} -DNAME=${KELVO_PACKAGE_NAME} -DVERSION=${PROJECT_VERSION}
                   -DIDENTIFIER=${KELVO_IDENTIFIER} -P ${CMAKE_SOURCE_DIR}/tests/deb_package_test.cmake)
  set_tests_properties(deb_package PROPERTIES TIMEOUT 600 RUN_SERIAL ON)
else()
  message(STATUS "dpkg-deb or dpkg-shlibdeps missing: the Debian package test is not registered")
endif()
