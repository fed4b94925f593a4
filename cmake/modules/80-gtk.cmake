# The desktop host on GTK 3 and WebKitGTK 4.1 (kelvo_gtk), the program kelvo-desktop and the host's
# tests under Xvfb. Built only where both libraries are found; never in fuzz builds.
if(KELVO_FUZZ)
  return()
endif()
pkg_check_modules(KELVO_GTK IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsecret-1 dbusmenu-glib-0.4 x11)
if(NOT KELVO_GTK_FOUND)
  message(STATUS "gtk+-3.0, webkit2gtk-4.1, libsecret-1, dbusmenu-glib-0.4 or x11 not found: the desktop host is not built")
  return()
endif()

# The cookie database's check before the engine opens it, on the SQLite library the engine itself loads.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
add_library(kelvo_cookie_db STATIC src/platform/posix/cookie_db.cpp)
target_link_libraries(kelvo_cookie_db PUBLIC kelvo_common kelvo_log PkgConfig::SQLITE3)
kelvo_test(cookie_db_test tests/platform/cookie_db_test.cpp LIBS kelvo_cookie_db)

# The program's icon, compiled in for its windows.
kelvo_embed_files(${KELVO_GENERATED_DIR}/gtk_icons.cpp HEADER platform/gtk/icons.h
                  NAMESPACE kelvo::platform::gtk FUNCTION builtin_icon COMMENT "Embedding the program icon"
                  FILES icon-128=${CMAKE_SOURCE_DIR}/icons/128x128.png)

# The compositor's activation protocol, which GDK speaks for itself but offers no way to ask with a
# token of the program's choosing or with none.
pkg_check_modules(KELVO_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(KELVO_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
find_program(KELVO_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(_kelvo_activation_xml ${KELVO_WAYLAND_PROTOCOLS}/staging/xdg-activation/xdg-activation-v1.xml)
set(_kelvo_wayland_dir ${KELVO_GENERATED_DIR}/wayland)
add_custom_command(
  OUTPUT ${_kelvo_wayland_dir}/xdg-activation-v1-client-protocol.h ${_kelvo_wayland_dir}/xdg-activation-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_kelvo_wayland_dir}
  COMMAND ${KELVO_WAYLAND_SCANNER} client-header ${_kelvo_activation_xml} ${_kelvo_wayland_dir}/xdg-activation-v1-client-protocol.h
  COMMAND ${KELVO_WAYLAND_SCANNER} private-code ${_kelvo_activation_xml} ${_kelvo_wayland_dir}/xdg-activation-v1-protocol.c
  DEPENDS ${_kelvo_activation_xml}
  COMMENT "Generating the xdg-activation client code"
  VERBATIM)

add_library(kelvo_gtk STATIC
  src/platform/gtk/host.cpp src/platform/gtk/window.cpp src/platform/gtk/webview.cpp
  src/platform/gtk/local_page.cpp src/platform/gtk/bridge_script.cpp src/platform/gtk/bridge_end.cpp
  src/platform/gtk/navigation.cpp src/platform/gtk/new_window.cpp src/platform/gtk/notifications.cpp
  src/platform/gtk/permissions.cpp src/platform/gtk/dialogs.cpp src/platform/gtk/download_watch.cpp
  src/platform/gtk/sign_in.cpp src/platform/gtk/credentials.cpp src/platform/gtk/autostart.cpp
  src/platform/gtk/tray.cpp src/platform/gtk/desktop_services.cpp src/platform/gtk/clipboard.cpp
  src/platform/gtk/file_drop.cpp src/platform/gtk/package_installer.cpp src/platform/gtk/download_folder.cpp
  src/platform/gtk/owned.cpp src/platform/gtk/activation.cpp ${KELVO_GENERATED_DIR}/gtk_icons.cpp
  ${_kelvo_wayland_dir}/xdg-activation-v1-protocol.c)
target_include_directories(kelvo_gtk PRIVATE ${_kelvo_wayland_dir})
target_link_libraries(kelvo_gtk PUBLIC kelvo_common kelvo_platform kelvo_http kelvo_log kelvo_cookie_db PkgConfig::KELVO_GTK PkgConfig::KELVO_WAYLAND)

add_executable(kelvo-desktop src/app/gtk_main.cpp)
target_link_libraries(kelvo-desktop PRIVATE kelvo_main kelvo_gtk)

# Host tests: the loop and window cases need a display. With xvfb-run they run once, on a virtual
# display (below); without it they are registered one by one and those cases skip.
find_program(KELVO_XVFB_RUN xvfb-run)
if(NOT KELVO_TESTS)
  # Only the program.
elseif(KELVO_XVFB_RUN)
  add_executable(gtk_host_test tests/platform/gtk_host_test.cpp)
  target_link_libraries(gtk_host_test PRIVATE kelvo_common kelvo_gtk GTest::gtest GTest::gmock GTest::gtest_main)
else()
  kelvo_test(gtk_host_test tests/platform/gtk_host_test.cpp LIBS kelvo_gtk)
endif()
if(KELVO_TESTS AND KELVO_XVFB_RUN)
  add_test(NAME gtk_host_test.xvfb COMMAND ${KELVO_XVFB_RUN} -a $<TARGET_FILE:gtk_host_test> --gtest_filter=-Desk.*)
  set_tests_properties(gtk_host_test.xvfb PROPERTIES TIMEOUT 120)
  # The views under real pages: one host per process, each case on a display of its own.
  foreach(desk_case HostileBridgeMessagesAreBoundedAndAnswered CallsCarryTheCommittedPageNotTheOneLoading
                    ClipboardFollowsTheCommittedPageAndAKeptPageStays WindowHasItsBackgroundBeforeAnyViewDraws
                    TheShellWorldKeepsTheBridgeFromThePageAndItsFrames
                    ClipboardReadsAreAskedForOnlyWhileTheShellWorldSaysItsDocumentReads
                    AViewResizedWhileHiddenHasItsNewSizeWhenShown)
    add_test(NAME gtk_host_test.desk.${desk_case}
             COMMAND ${KELVO_XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:gtk_host_test>
                     --gtest_filter=Desk.${desk_case})
    set_tests_properties(gtk_host_test.desk.${desk_case} PROPERTIES TIMEOUT 240)
  endforeach()
endif()

# The start-up benchmark's floor: a bare engine window (bench/startup_bench.py runs it; no test does).
add_executable(bare_window EXCLUDE_FROM_ALL bench/bare_window.cpp src/platform/posix/gpu.cpp)
target_include_directories(bare_window PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bare_window PRIVATE PkgConfig::KELVO_GTK)

# The desktop's credential store against gnome-keyring on a private session bus.
find_program(KELVO_GNOME_KEYRING gnome-keyring-daemon)
find_program(KELVO_DBUS_DAEMON dbus-daemon)
if(KELVO_GNOME_KEYRING AND KELVO_DBUS_DAEMON)
  kelvo_test(gtk_credentials_test tests/platform/gtk_credentials_test.cpp LIBS kelvo_gtk)
endif()
