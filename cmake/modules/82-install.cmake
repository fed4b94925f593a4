# What the program installs: the program, its desktop file and its icon in the hicolor theme. The desktop
# file is named after the program's identifier, the name the program gives itself on the desktop, so the
# notification service, the tray and docks (the launcher entry's badge) find its name and icon.
if(NOT TARGET kelvo-desktop)
  return()
endif()
include(GNUInstallDirs)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/appconfig/identity.json)
file(READ ${CMAKE_SOURCE_DIR}/appconfig/identity.json _kelvo_identity)
string(JSON KELVO_IDENTIFIER GET "${_kelvo_identity}" identifier)
string(JSON KELVO_PRODUCT_NAME GET "${_kelvo_identity}" product_name)
string(JSON KELVO_DESCRIPTION GET "${_kelvo_identity}" description)
string(JSON KELVO_PACKAGE_NAME GET "${_kelvo_identity}" package_name)
string(JSON KELVO_PUBLISHER GET "${_kelvo_identity}" publisher)
# The desktop file names the installed program by its full path, known only when the install runs (the
# Debian package installs under /usr whatever this tree's prefix is): the placeholder is filled then.
set(KELVO_INSTALLED_PROGRAM "@KELVO_INSTALLED_PROGRAM@")
set(_kelvo_desktop_template ${CMAKE_BINARY_DIR}/${KELVO_IDENTIFIER}.desktop.in)
configure_file(${CMAKE_SOURCE_DIR}/cmake/app.desktop.in ${_kelvo_desktop_template} @ONLY)
set(KELVO_DESKTOP_FILE ${CMAKE_BINARY_DIR}/install-desktop/${KELVO_IDENTIFIER}.desktop)
include(${CMAKE_SOURCE_DIR}/cmake/package_texts.cmake)
# The icon's sizes in the hicolor theme: those panels, docks and software centres ask for.
set(KELVO_ICON_SIZES 16 22 24 32 48 64 128 256 512)

install(TARGETS kelvo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "set(KELVO_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvo-desktop\")
configure_file(\"${_kelvo_desktop_template}\" \"${KELVO_DESKTOP_FILE}\" @ONLY)")
install(FILES ${KELVO_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size IN LISTS KELVO_ICON_SIZES)
  set(_kelvo_icon ${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png)
  if(size EQUAL 512)
    set(_kelvo_icon ${CMAKE_SOURCE_DIR}/icons/icon.png)
  endif()
  install(FILES ${_kelvo_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${KELVO_IDENTIFIER}.png)
endforeach()
# What software centres and the package's users read: the AppStream component, the manual page, the
# copyright file and the changelog (cmake/package_texts.cmake).
install(FILES ${KELVO_PACKAGE_TEXTS_DIR}/${KELVO_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KELVO_PACKAGE_TEXTS_DIR}/kelvo-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KELVO_PACKAGE_TEXTS_DIR}/copyright ${KELVO_PACKAGE_TEXTS_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KELVO_PACKAGE_NAME})

# The install into a scratch folder holds every file where the desktop looks for it.
add_test(NAME install_layout
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/install_layout_test
                 -DIDENTIFIER=${KELVO_IDENTIFIER} -DPREFIX=${CMAKE_INSTALL_PREFIX}
                 "-DICON_SIZES=${KELVO_ICON_SIZES}"
                 -DBINDIR=${CMAKE_INSTALL_BINDIR} -DDATADIR=${CMAKE_INSTALL_DATADIR}
                 -P ${CMAKE_SOURCE_DIR}/tests/install_layout_test.cmake)
