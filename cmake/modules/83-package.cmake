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
# The extended description says what the summary does not.
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvo CRM'in sayfalarını tek bir çerçevesiz pencerede, sekmeler ve güncelleme
düğmesi olan bir çubuğun altında gösterir. CRM'in bildirimleri masaüstü
bildirimi olur; okunmamış sayısı tepsi simgesinde ve rıhtımın rozetinde
görünür. Yeni sürümler imzalı olarak indirilir ve masaüstünün paket
yükleyicisiyle kurulur.")
set(CPACK_PACKAGE_CONTACT "${KELVO_PACKAGE_MAINTAINER}")
# The install runs with DESTDIR set to the package's tree and the prefix /usr, so what it writes (the
# desktop file's program path) names the paths the package installs to.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program is stripped as Debian's own packages are, with its .comment and .note sections
# (cmake/package_mark_deb.cmake).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Certificates for the update and CRM servers are checked against the system's store.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The desktop's package installer (PackageKit) installs the program's updates; without it the pill says
# so. Recommended, so that apt installs it with the program unless told not to.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "packagekit")
# After the program and its files are in the package's tree, the program file is stripped and its marker
# is set to "deb".
find_program(KELVO_STRIP NAMES strip)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package-tool.cmake
     CONTENT "set(KELVO_INSTALLER_KIND_TOOL \"$<TARGET_FILE:installer_kind>\")
set(KELVO_STRIP \"${KELVO_STRIP}\")\n")
set(CPACK_KELVO_TOOL_FILE ${CMAKE_BINARY_DIR}/package-tool.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package_mark_deb.cmake)
include(CPack)

# The package built from this build tree into a scratch folder, read back with dpkg-deb and checked with
# the distribution's tools.
find_program(KELVO_DPKG_DEB dpkg-deb)
find_program(KELVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KELVO_LINTIAN lintian)
find_program(KELVO_DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(KELVO_APPSTREAMCLI appstreamcli)
if(KELVO_DPKG_DEB AND KELVO_DPKG_SHLIBDEPS AND KELVO_LINTIAN AND KELVO_DESKTOP_FILE_VALIDATE
   AND KELVO_APPSTREAMCLI AND NOT KELVO_FUZZ)
  add_test(NAME deb_package
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/deb_package_test
                   -DCPACK=${CMAKE_CPACK_COMMAND} -DNAME=${KELVO_PACKAGE_NAME} -DVERSION=${PROJECT_VERSION}
                   -DIDENTIFIER=${KELVO_IDENTIFIER} -DMAINTAINER=${KELVO_PACKAGE_MAINTAINER}
                   "-DICON_SIZES=${KELVO_ICON_SIZES}" -DLINTIAN=${KELVO_LINTIAN}
                   -DDESKTOP_FILE_VALIDATE=${KELVO_DESKTOP_FILE_VALIDATE} -DAPPSTREAMCLI=${KELVO_APPSTREAMCLI}
                   -P ${CMAKE_SOURCE_DIR}/tests/deb_package_test.cmake)
  set_tests_properties(deb_package PROPERTIES TIMEOUT 900 RUN_SERIAL ON)
else()
  message(STATUS "dpkg-deb, dpkg-shlibdeps, lintian, desktop-file-validate or appstreamcli missing: "
                 "the Debian package test is not registered")
endif()

# A packager's tree (tests off, no test library to be found) configures, and its package target builds
# the program and the tools the package is made with, nothing else.
if(KELVO_TESTS AND NOT KELVO_FUZZ AND CMAKE_GENERATOR STREQUAL "Ninja")
  add_test(NAME package_tree
           COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DWORK=${CMAKE_BINARY_DIR}/package_tree_test
                   -DNINJA=${CMAKE_MAKE_PROGRAM} -P ${CMAKE_SOURCE_DIR}/tests/package_tree_test.cmake)
  set_tests_properties(package_tree PROPERTIES TIMEOUT 300)
endif()
