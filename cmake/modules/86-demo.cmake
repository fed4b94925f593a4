# The demo build of the program (build/demo/kelvo-desktop): the same objects linked with the demo CRM's
# address as its CRM address (in test mode too). ./scripts/run starts it, through scripts/demo.py, when
# the CRM address the program would start with is a placeholder: scripts/demo.py serves the demo CRM at
# that address on loopback, in a network and mount namespace of its own with a certificate authority made
# for the run (tests/e2e/harness.py), so the demo changes nothing on the machine.
if(KELVO_FUZZ OR NOT KELVO_TESTS OR NOT TARGET kelvo-desktop)
  return()
endif()

set(KELVO_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
function(kelvo_demo_deployment)
  set(KELVO_PUBLIC_CRM_URL "https://crm.kelvo.test/")
  set(KELVO_TEST_CRM_URL "https://crm.kelvo.test/")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment.cpp.in ${KELVO_DEMO_DIR}/deployment.cpp @ONLY)
endfunction()
kelvo_demo_deployment()

# The definition object comes first on the link line, so the library with this build's values is not used.
add_executable(kelvo-desktop-demo src/app/gtk_main.cpp ${KELVO_DEMO_DIR}/deployment.cpp)
target_link_libraries(kelvo-desktop-demo PRIVATE kelvo_main kelvo_gtk)
set_target_properties(kelvo-desktop-demo PROPERTIES OUTPUT_NAME kelvo-desktop RUNTIME_OUTPUT_DIRECTORY ${KELVO_DEMO_DIR})

# The run script's choice between the demo and the program.
add_test(NAME run_demo_choice COMMAND bash ${CMAKE_SOURCE_DIR}/tests/demo_choice_test.sh
                                      ${CMAKE_SOURCE_DIR}/scripts/demo-choice.sh)

# The demo as a newcomer walks through it: login, the bar following the page's theme, a notification, a
# download and a tab.
kelvo_e2e_test(demo ${CMAKE_SOURCE_DIR}/tests/e2e/demo_e2e.py PROGRAM kelvo-desktop-demo)

# scripts/demo.py with a stand-in for the program: the demo CRM reached through the run's namespace, the
# demo's folders and runtime folder, the exit code passed on, and Ctrl+C ending everything.
if(NOT _kelvo_e2e_missing)
  add_test(NAME demo_script COMMAND ${KELVO_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/e2e/demo_script_test.py
                                    ${CMAKE_SOURCE_DIR}/scripts/demo.py)
  set_tests_properties(demo_script PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
