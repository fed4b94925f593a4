# The tray icon with its menu and the start-at-login switch (kelvo_tray), the unread badge (kelvo_badge)
# with its built-in pictures, and PNG decoding (kelvo_icon_png).

kelvo_module(icon_png
  SOURCES src/integrations/tray/icon_png.cpp
  DEPS PkgConfig::PNG)

# The badge pictures of icons/badge, compiled in (scripts/artwork draws them).
set(_kelvo_badge_files "")
foreach(kind overlay tray)
  foreach(count 1 2 3 4 5 6 7 8 9 9plus)
    list(APPEND _kelvo_badge_files ${kind}-${count}=${CMAKE_SOURCE_DIR}/icons/badge/${kind}-${count}.png)
  endforeach()
endforeach()
kelvo_embed_files(${KELVO_GENERATED_DIR}/badge_images.cpp HEADER integrations/tray/badge_images.h
                  NAMESPACE kelvo::badge FUNCTION badge_png COMMENT "Embedding the badge pictures"
                  FILES ${_kelvo_badge_files})

# The program icon's artwork, which the tray draws at each panel size.
kelvo_embed_files(${KELVO_GENERATED_DIR}/tray_images.cpp HEADER integrations/tray/tray_images.h
                  NAMESPACE kelvo::tray FUNCTION tray_png COMMENT "Embedding the tray's artwork"
                  FILES program=${CMAKE_SOURCE_DIR}/icons/128x128.png)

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
