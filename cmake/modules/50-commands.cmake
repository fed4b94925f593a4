# The command dispatcher with its caller checks, the tab commands and the dropped files read for the page
# (kelvo_commands).
kelvo_module(commands
  SOURCES src/bridge/commands.cpp src/bridge/tab_commands.cpp src/bridge/dropfiles.cpp
  DEPS kelvo_shell kelvo_update kelvo_theme kelvo_invoke_errors kelvo_url kelvo_log kelvo_auth kelvo_mute kelvo_notify
       kelvo_base64)

kelvo_test(commands_test tests/bridge/commands_dispatch_test.cpp tests/bridge/commands_tabs_test.cpp
           tests/bridge/notify_commands_test.cpp tests/bridge/commands_fixture.cpp
           LIBS kelvo_commands kelvo_appconfig kelvo_base kelvo_headless)
kelvo_bench(commands_bench bench/commands_bench.cpp tests/bridge/commands_fixture.cpp
            LIBS kelvo_commands kelvo_appconfig kelvo_base kelvo_headless)

# Start-up plugs the dispatcher in (src/app/wiring.cpp).
target_link_libraries(kelvo_main PUBLIC kelvo_commands)
kelvo_test(commands_startup_test tests/bridge/commands_startup_test.cpp LIBS kelvo_core_fixture)
