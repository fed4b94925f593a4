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
set(KELVO_INSTALLED_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/kelvo-desktop)
set(KELVO_DESKTOP_FILE ${CMAKE_BINARY_DIR}/${KELVO_IDENTIFIER}.desktop)
configure_file(${CMAKE_SOURCE_DIR}/cmake/app.desktop.in ${KELVO_DESKTOP_FILE} @ONLY)

install(TARGETS kelvo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVO_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 128)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${KELVO_IDENTIFIER}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME ${KELVO_IDENTIFIER}.png)

# The install into a scratch folder holds every file where the desktop looks for it.
add_test(NAME install_layout
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/install_layout_test
                 -DIDENTIFIER=${KELVO_IDENTIFIER} -DPREFIX=${CMAKE_INSTALL_PREFIX}
                 -DBINDIR=${CMAKE_INSTALL_BINDIR} -DDATADIR=${CMAKE_INSTALL_DATADIR}
                 -P ${CMAKE_SOURCE_DIR}/tests/install_layout_test.cmake)
