# The platform layer, the headless host and the shell core (start-up, state, set-up, window, tabs, bar).

kelvo_module(platform
  SOURCES src/platform/host.cpp src/platform/toast.cpp src/platform/bridge_message.cpp src/platform/handover.cpp src/platform/activation.cpp
          src/platform/load_error_page.cpp src/platform/markup_escape.cpp src/platform/window_state.cpp src/platform/posix/system.cpp
          src/platform/posix/single_instance.cpp src/platform/posix/desktop_exec.cpp
          src/platform/posix/download_file.cpp src/platform/posix/gpu.cpp
  DEPS PkgConfig::SODIUM kelvo_log)

# The HTTP client on the engine's libsoup (a folder of the desktop host's, built apart from it so that the
# tests of the requests need no display library).
kelvo_module(http SOURCES src/platform/gtk/http.cpp DEPS kelvo_platform PkgConfig::SOUP)

kelvo_module(headless
  SOURCES src/platform/headless/change_signal.cpp src/platform/headless/recording.cpp
          src/platform/headless/op_text.cpp src/platform/headless/fakes.cpp src/platform/headless/services.cpp
          src/platform/headless/event_loop.cpp src/platform/headless/webview.cpp
          src/platform/headless/engine_requests.cpp src/platform/headless/window.cpp
          src/platform/headless/views.cpp src/platform/headless/tray.cpp src/platform/headless/components.cpp
          src/platform/headless/host.cpp src/platform/headless/events.cpp
  DEPS kelvo_platform)

kelvo_test(bridge_message_test tests/platform/bridge_message_test.cpp LIBS kelvo_platform)
kelvo_test(load_error_page_test tests/platform/load_error_page_test.cpp LIBS kelvo_platform)
kelvo_test(gpu_test tests/platform/gpu_test.cpp LIBS kelvo_platform)
kelvo_test(core_headless_test tests/platform/core_headless_test.cpp LIBS kelvo_headless)
kelvo_test(download_file_test tests/platform/download_file_test.cpp LIBS kelvo_platform)

# A script of src/ compiled in as a string constant `name` of a generated header.
function(kelvo_embed_script script name comment)
  get_filename_component(stem ${script} NAME_WE)
  add_custom_command(
    OUTPUT ${KELVO_GENERATED_DIR}/${stem}_text.h
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/${script}
            -DOUTPUT=${KELVO_GENERATED_DIR}/${stem}_text.h -DNAME=${name}
            -P ${CMAKE_SOURCE_DIR}/tools/embed_text.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${script} ${CMAKE_SOURCE_DIR}/tools/embed_text.cmake
    COMMENT "${comment}"
    VERBATIM)
endfunction()

kelvo_embed_script(src/page/page_script.js kPageScriptText "Embedding the page script")
kelvo_embed_script(src/page/page_offer.js kPageOfferText "Embedding the page script's offer to the page")

kelvo_module(shell
  SOURCES src/shell/state.cpp src/shell/bar.cpp src/shell/tabs.cpp src/shell/paced.cpp src/shell/tab_webviews.cpp src/shell/pending_drops.cpp
          src/shell/window.cpp src/shell/lifecycle.cpp
          ${KELVO_GENERATED_DIR}/page_script_text.h ${KELVO_GENERATED_DIR}/page_offer_text.h
  DEPS kelvo_platform kelvo_theme kelvo_url kelvo_log)

kelvo_module(main
  SOURCES src/app/main.cpp src/app/setup.cpp src/app/wiring.cpp
  DEPS kelvo_shell kelvo_base kelvo_appconfig kelvo_assets)

if(KELVO_TESTS)
  add_library(kelvo_core_fixture STATIC tests/core_fixture.cpp)
  target_link_libraries(kelvo_core_fixture PUBLIC kelvo_main kelvo_headless GTest::gtest)
endif()
kelvo_test(core_startup_test tests/app/core_startup_test.cpp LIBS kelvo_core_fixture)
kelvo_test(core_window_test tests/shell/core_window_test.cpp LIBS kelvo_core_fixture)
kelvo_test(core_tabs_test tests/shell/core_tabs_test.cpp LIBS kelvo_core_fixture)
kelvo_test(core_bar_test tests/shell/core_bar_test.cpp LIBS kelvo_core_fixture)
kelvo_test(single_instance_test tests/platform/single_instance_test.cpp LIBS kelvo_headless)
kelvo_test(window_state_test tests/platform/window_state_test.cpp LIBS kelvo_core_fixture)

# The HTTP client against a loopback HTTPS server (openssl makes the certificates, python3 serves).
find_program(KELVO_OPENSSL openssl)
if(KELVO_OPENSSL AND EXISTS /usr/bin/python3)
  kelvo_test(http_client_test tests/platform/http_client_test.cpp tests/tls/tls_server.cpp LIBS kelvo_http)
endif()
