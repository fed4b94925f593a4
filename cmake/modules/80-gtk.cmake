# The desktop host on GTK 3 and WebKitGTK 4.1 (kelvo_gtk), the program kelvo-desktop-gtk and its
# end-to-end test under Xvfb. Built only where both libraries are found; never in fuzz builds.
if(KELVO_FUZZ)
  return()
endif()
pkg_check_modules(KELVO_GTK IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
if(NOT KELVO_GTK_FOUND)
  message(STATUS "gtk+-3.0 or webkit2gtk-4.1 not found: the desktop host is not built")
  return()
endif()

add_library(kelvo_gtk STATIC
  src/platform/gtk/host.cpp src/platform/gtk/window.cpp src/platform/gtk/webview.cpp
  src/platform/gtk/window_state.cpp)
target_link_libraries(kelvo_gtk PUBLIC kelvo_common kelvo_platform kelvo_log PkgConfig::KELVO_GTK)

add_executable(kelvo-desktop-gtk src/gtk_main.cpp)
target_link_libraries(kelvo-desktop-gtk PRIVATE kelvo_main kelvo_gtk)

