# The tray icon with its menu and the start-at-login switch (kelvo_tray), the unread badge (kelvo_badge)
# with its built-in pictures, and PNG decoding (kelvo_icon_png).

kelvo_module(icon_png
  SOURCES src/integrations/tray/icon_png.cpp
  DEPS PkgConfig::PNG)

# The badge pictures of icons/badge, compiled in (scripts/artwork draws them).
set(_kelvo_badge_entries "")
set(_kelvo_badge_files "")
foreach(kind overlay tray)
  foreach(count 1 2 3 4 5 6 7 8 9 9plus)
    set(file ${CMAKE_SOURCE_DIR}/icons/badge/${kind}-${count}.png)
    string(APPEND _kelvo_badge_entries "|${kind}-${count}=${file}")
    list(APPEND _kelvo_badge_files ${file})
  endforeach()
endforeach()
string(SUBSTRING "${_kelvo_badge_entries}" 1 -1 _kelvo_badge_entries)
add_custom_command(
  OUTPUT ${KELVO_GENERATED_DIR}/badge_images.cpp
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${KELVO_GENERATED_DIR}/badge_images.cpp -DHEADER=integrations/tray/badge_images.h
          -DNAMESPACE=kelvo::badge -DFUNCTION=badge_png -DENTRIES=${_kelvo_badge_entries}
          -P ${CMAKE_SOURCE_DIR}/tools/embed_files.cmake
  DEPENDS ${_kelvo_badge_files} ${CMAKE_SOURCE_DIR}/tools/embed_files.cmake
  COMMENT "Embedding the badge pictures"
  VERBATIM)

# The program icon's artwork, which the tray draws at each panel size.
add_custom_command(
  OUTPUT ${KELVO_GENERATED_DIR}/tray_images.cpp
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${KELVO_GENERATED_DIR}/tray_images.cpp -DHEADER=integrations/tray/tray_images.h
          -DNAMESPACE=kelvo::tray -DFUNCTION=tray_png -DENTRIES=program=${CMAKE_SOURCE_DIR}/icons/128x128.png
          -P ${CMAKE_SOURCE_DIR}/tools/embed_files.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/128x128.png ${CMAKE_SOURCE_DIR}/tools/embed_files.cmake
  COMMENT "Embedding the tray's artwork"
  VERBATIM)

kelvo_module(icon_scale
  SOURCES src/integrations/tray/icon_scale.cpp)

kelvo_module(tray
  SOURCES src/integrations/tray/tray.cpp ${KELVO_GENERATED_DIR}/tray_images.cpp
  DEPS kelvo_shell kelvo_appconfig kelvo_mute kelvo_log kelvo_icon_png kelvo_icon_scale)

kelvo_module(badge
  SOURCES src/integrations/tray/badge.cpp ${KELVO_GENERATED_DIR}/badge_images.cpp
  DEPS kelvo_tray kelvo_icon_png kelvo_shell kelvo_log)

target_link_libraries(kelvo_commands PUBLIC kelvo_badge)
target_link_libraries(kelvo_main PUBLIC kelvo_tray)

kelvo_test(tray_test tests/integrations/tray/tray_test.cpp LIBS kelvo_core_fixture)
kelvo_test(icon_scale_test tests/integrations/tray/icon_scale_test.cpp LIBS kelvo_icon_scale)
kelvo_test(badge_test tests/integrations/tray/badge_test.cpp LIBS kelvo_core_fixture)
kelvo_test(desktop_exec_test tests/platform/desktop_exec_test.cpp LIBS kelvo_platform)
