# The end-to-end test build of the program (build/e2e/kelvo-desktop) and the desktop end-to-end tests.
# The test build is the same objects linked with other deployment values: its test CRM address is an
# HTTPS name that the tests' own namespace maps to loopback (tests/e2e/harness.py). The engine trusts the
# tests' certificate authority through the system store inside that namespace. In a build configured with
# KELVO_TEST_ROOT, the roots compiled in for the program's own requests (the token's revocation) are the
# bundle and the build's test root, so a test server issued under that root is trusted by the test build;
# the program itself keeps the bundle alone (checked by the test release_roots).
if(KELVO_FUZZ OR NOT KELVO_TESTS OR NOT TARGET kelvo-desktop)
  return()
endif()

set(KELVO_E2E_DIR ${CMAKE_BINARY_DIR}/e2e)
set(KELVO_E2E_KEY_DIR ${KELVO_E2E_DIR}/update-key)
function(kelvo_e2e_deployment)
  set(KELVO_TEST_CRM_URL "https://crm.kelvo.test/")
  set(KELVO_UPDATE_HOST "updates.kelvo.test")
  set(KELVO_UPDATE_PUBKEY "@KELVO_UPDATE_PUBKEY@")  # filled in with the test key when it is made
  configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment.cpp.in ${KELVO_E2E_DIR}/deployment.cpp.in @ONLY)
endfunction()
kelvo_e2e_deployment()

# The test build's update key: a key pair made when the test build is built, kept in the build folder
# (the secret half private to its owner), whose public half goes into the test build's values. The
# desktop tests sign the releases they serve with it.
kelvo_build_tool(update_test_key tools/update_test_key/update_test_key.cpp)
target_include_directories(update_test_key PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(update_test_key PRIVATE PkgConfig::SODIUM)
add_custom_command(
  OUTPUT ${KELVO_E2E_KEY_DIR}/key.pub ${KELVO_E2E_KEY_DIR}/key.sec
  COMMAND update_test_key make ${KELVO_E2E_KEY_DIR}
  DEPENDS update_test_key
  COMMENT "Making the test build's update key"
  VERBATIM)
add_custom_command(
  OUTPUT ${KELVO_E2E_DIR}/deployment.cpp
  COMMAND update_test_key fill ${KELVO_E2E_KEY_DIR} ${KELVO_E2E_DIR}/deployment.cpp.in ${KELVO_E2E_DIR}/deployment.cpp
  DEPENDS update_test_key ${KELVO_E2E_KEY_DIR}/key.pub ${KELVO_E2E_DIR}/deployment.cpp.in
  COMMENT "Filling the test build's update key into its deployment values"
  VERBATIM)

# The definition object comes first on the link line, so the library with this build's values is not used.
set(_kelvo_e2e_roots "")
if(KELVO_TEST_ROOT_DIR)
  set(_kelvo_e2e_roots ${KELVO_E2E_DIR}/compiled_in_roots.cpp)
  kelvo_embed_roots(${_kelvo_e2e_roots} compiled_in_roots ${KELVO_ROOT_BUNDLE} ${KELVO_TEST_ROOT_DIR}/root.pem)
endif()
add_executable(kelvo-desktop-e2e src/app/gtk_main.cpp ${KELVO_E2E_DIR}/deployment.cpp ${_kelvo_e2e_roots})
target_link_libraries(kelvo-desktop-e2e PRIVATE kelvo_main kelvo_gtk)
set_target_properties(kelvo-desktop-e2e PROPERTIES OUTPUT_NAME kelvo-desktop RUNTIME_OUTPUT_DIRECTORY ${KELVO_E2E_DIR})

# The next release of the test build (build/e2e-next/kelvo-desktop): the same program as version 9.0.0,
# which the update scenarios package and install in the test build's place. Its configuration tables,
# made from a copy of appconfig/ with that version, come first on the link line.
set(KELVO_E2E_NEXT_VERSION 9.0.0)
set(KELVO_E2E_NEXT_DIR ${CMAKE_BINARY_DIR}/e2e-next)
add_custom_command(
  OUTPUT ${KELVO_E2E_NEXT_DIR}/appconfig_tables.cpp
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/appconfig -DDEST=${KELVO_E2E_NEXT_DIR}/appconfig
          -DVERSION=${KELVO_E2E_NEXT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/appconfig_with_version.cmake
  COMMAND appconfig_gen --data ${KELVO_E2E_NEXT_DIR}/appconfig --version ${KELVO_E2E_NEXT_VERSION}
          --default-icon ${CMAKE_SOURCE_DIR}/icons/default-icon.rgba --output ${KELVO_E2E_NEXT_DIR}/appconfig_tables.cpp
  DEPENDS appconfig_gen ${_kelvo_appconfig_data} ${CMAKE_SOURCE_DIR}/cmake/appconfig_with_version.cmake
  COMMENT "Generating the configuration tables of the test build's next release"
  VERBATIM)
add_executable(kelvo-desktop-e2e-next src/app/gtk_main.cpp ${KELVO_E2E_NEXT_DIR}/appconfig_tables.cpp
               ${KELVO_E2E_DIR}/deployment.cpp ${_kelvo_e2e_roots})
target_link_libraries(kelvo-desktop-e2e-next PRIVATE kelvo_main kelvo_gtk)
set_target_properties(kelvo-desktop-e2e-next PROPERTIES OUTPUT_NAME kelvo-desktop
                      RUNTIME_OUTPUT_DIRECTORY ${KELVO_E2E_NEXT_DIR})

# kelvo_e2e_test(<name> <script> [TIMEOUT <seconds>] [PROGRAM <target>] [ENVIRONMENT <NAME=value>...]): a
# harness script run against the test build (or the program of another target).
find_program(KELVO_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(_kelvo_e2e_missing "")
foreach(tool Xvfb dbus-daemon openssl unshare)
  find_program(_kelvo_e2e_${tool} ${tool})
  if(NOT _kelvo_e2e_${tool})
    list(APPEND _kelvo_e2e_missing ${tool})
  endif()
endforeach()
if(NOT KELVO_SYSTEM_PYTHON)
  list(APPEND _kelvo_e2e_missing /usr/bin/python3)
endif()
if(_kelvo_e2e_missing)
  message(STATUS "${_kelvo_e2e_missing} missing: the desktop end-to-end tests are not registered")
endif()
function(kelvo_e2e_test name script)
  cmake_parse_arguments(E "" "TIMEOUT;PROGRAM" "ENVIRONMENT" ${ARGN})
  if(_kelvo_e2e_missing)
    return()
  endif()
  if(NOT E_TIMEOUT)
    set(E_TIMEOUT 900)
  endif()
  if(NOT E_PROGRAM)
    set(E_PROGRAM kelvo-desktop-e2e)
  endif()
  add_test(NAME e2e.${name}
           COMMAND ${KELVO_SYSTEM_PYTHON} ${script} --program $<TARGET_FILE:${E_PROGRAM}>
                   --screenshots ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(e2e.${name} PROPERTIES TIMEOUT ${E_TIMEOUT} SKIP_RETURN_CODE 77)
  if(E_ENVIRONMENT)
    set_tests_properties(e2e.${name} PROPERTIES ENVIRONMENT "${E_ENVIRONMENT}")
  endif()
endfunction()

kelvo_e2e_test(desktop_gtk ${CMAKE_SOURCE_DIR}/tests/e2e/desktop_e2e.py)
# The CRM page's commands and the hostile page messages, all at the test CRM origin over HTTPS.
kelvo_e2e_test(crm_page ${CMAKE_SOURCE_DIR}/tests/e2e/crm_page_e2e.py)
kelvo_e2e_test(hostile ${CMAKE_SOURCE_DIR}/tests/e2e/hostile_e2e.py)

# The program's whole life under a window manager: second start, quit signals, the window state.
find_program(KELVO_OPENBOX openbox)
find_program(KELVO_XDOTOOL xdotool)
if(KELVO_OPENBOX AND KELVO_XDOTOOL)
  kelvo_e2e_test(lifecycle ${CMAKE_SOURCE_DIR}/tests/e2e/lifecycle_e2e.py)
  # The tray item, the unread badge and start at login as a panel sees them over the session bus.
  kelvo_e2e_test(tray ${CMAKE_SOURCE_DIR}/tests/e2e/tray_e2e.py)
  # A day's work: the login kept across restarts, a lost connection, the window across scales and quits.
  kelvo_e2e_test(workday ${CMAKE_SOURCE_DIR}/tests/e2e/workday_e2e.py)
  # A tab whose page cannot be shown: its web process killed, the CRM's certificate refused.
  kelvo_e2e_test(tab_trouble ${CMAKE_SOURCE_DIR}/tests/e2e/tab_trouble_e2e.py)
  # The frameless window's edges, a long tab strip and a plain page in a dark theme.
  kelvo_e2e_test(window ${CMAKE_SOURCE_DIR}/tests/e2e/window_e2e.py)
  # The bar's web process ending: the bar loaded again with its state, or the toolkit's buttons in its place.
  kelvo_e2e_test(bar ${CMAKE_SOURCE_DIR}/tests/e2e/bar_e2e.py)
  # Page notifications, the other tabs' silence and downloads as the desktop's notification service, file
  # manager and sound server see them.
  find_program(KELVO_PULSEAUDIO pulseaudio)
  find_program(KELVO_PACTL pactl)
  if(KELVO_PULSEAUDIO AND KELVO_PACTL)
    kelvo_e2e_test(notify ${CMAKE_SOURCE_DIR}/tests/e2e/notify_e2e.py)
  else()
    message(STATUS "pulseaudio or pactl missing: the desktop notification test is not registered")
  endif()
else()
  message(STATUS "openbox or xdotool missing: the desktop life and tray tests are not registered")
endif()

# Pasting an image from the X clipboard and dropping files from another program's window into a CRM page.
find_program(KELVO_XCLIP xclip)
if(KELVO_XCLIP)
  kelvo_e2e_test(paste_drop ${CMAKE_SOURCE_DIR}/tests/e2e/paste_drop_e2e.py)
else()
  message(STATUS "xclip missing: the paste and drop test is not registered")
endif()

# The window's class as docks read it under X.
find_program(KELVO_XPROP xprop)
if(KELVO_XPROP)
  kelvo_e2e_test(identity ${CMAKE_SOURCE_DIR}/tests/e2e/identity_e2e.py)
else()
  message(STATUS "xprop missing: the window identity test is not registered")
endif()

kelvo_e2e_test(update ${CMAKE_SOURCE_DIR}/tests/e2e/update_e2e.py
               ENVIRONMENT KELVO_E2E_UPDATE_KEY=${KELVO_E2E_KEY_DIR} KELVO_E2E_UPDATE_SIGNER=$<TARGET_FILE:update_test_key>
                           KELVO_E2E_NEXT_PROGRAM=$<TARGET_FILE:kelvo-desktop-e2e-next>
                           KELVO_E2E_NEXT_VERSION=${KELVO_E2E_NEXT_VERSION})

# The device token in the desktop's secret service and in its file, and its revocation at a server the
# test build's own root vouches for.
if(KELVO_TEST_ROOT_DIR)
  kelvo_e2e_test(auth ${CMAKE_SOURCE_DIR}/tests/e2e/auth_e2e.py ENVIRONMENT KELVO_E2E_TEST_ROOT=${KELVO_TEST_ROOT_DIR})
  if(KELVO_SYSTEM_PYTHON)
    add_test(NAME release_roots
             COMMAND ${KELVO_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/e2e/release_roots.py ${KELVO_TEST_ROOT_DIR}/root.pem
                     $<TARGET_FILE:kelvo-desktop> $<TARGET_FILE:kelvo-desktop-e2e>)
  endif()
endif()

# The desktop on a headless Wayland compositor (sway): the window brought forward with the desktop's
# activation tokens, its size across the tray and the window state. The test's hand there
# (tests/e2e/wayland/hand.c) clicks through the compositor's virtual pointer and asks for tokens.
set(_kelvo_hand_dir ${KELVO_E2E_DIR}/wayland)
set(_kelvo_hand_protocols
    xdg-shell=${KELVO_WAYLAND_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml
    xdg-activation-v1=${KELVO_WAYLAND_PROTOCOLS}/staging/xdg-activation/xdg-activation-v1.xml
    virtual-pointer-unstable-v1=${CMAKE_SOURCE_DIR}/tests/e2e/wayland/virtual-pointer-unstable-v1.xml)
set(_kelvo_hand_sources ${CMAKE_SOURCE_DIR}/tests/e2e/wayland/hand.c)
foreach(entry ${_kelvo_hand_protocols})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 protocol)
  list(GET parts 1 xml)
  add_custom_command(
    OUTPUT ${_kelvo_hand_dir}/${protocol}-client-protocol.h ${_kelvo_hand_dir}/${protocol}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_kelvo_hand_dir}
    COMMAND ${KELVO_WAYLAND_SCANNER} client-header ${xml} ${_kelvo_hand_dir}/${protocol}-client-protocol.h
    COMMAND ${KELVO_WAYLAND_SCANNER} private-code ${xml} ${_kelvo_hand_dir}/${protocol}-protocol.c
    DEPENDS ${xml}
    VERBATIM)
  list(APPEND _kelvo_hand_sources ${_kelvo_hand_dir}/${protocol}-protocol.c ${_kelvo_hand_dir}/${protocol}-client-protocol.h)
endforeach()
add_executable(kelvo-e2e-wayland-hand ${_kelvo_hand_sources})
target_include_directories(kelvo-e2e-wayland-hand PRIVATE ${_kelvo_hand_dir})
target_link_libraries(kelvo-e2e-wayland-hand PRIVATE PkgConfig::KELVO_WAYLAND)
set_target_properties(kelvo-e2e-wayland-hand PROPERTIES OUTPUT_NAME wayland-hand RUNTIME_OUTPUT_DIRECTORY ${KELVO_E2E_DIR})
add_dependencies(kelvo-desktop-e2e kelvo-e2e-wayland-hand)
kelvo_e2e_test(wayland ${CMAKE_SOURCE_DIR}/tests/e2e/wayland_e2e.py
               ENVIRONMENT KELVO_E2E_WAYLAND_HAND=$<TARGET_FILE:kelvo-e2e-wayland-hand>)
