# Page tests: the bar page, the offline page and the injected page script in headless Chromium,
# driven by playwright-core under Node's test runner (scripts/setup installs both).
if(NOT KELVO_FUZZ)
  find_program(KELVO_NODE node)
  if(KELVO_NODE)
    add_test(NAME pages COMMAND ${KELVO_NODE} ${CMAKE_SOURCE_DIR}/tests/pages/run.mjs
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  else()
    add_test(NAME pages COMMAND sh -c "echo 'page tests: node is missing: run scripts/setup' >&2; exit 1")
  endif()
  set_tests_properties(pages PROPERTIES TIMEOUT 900 LABELS pages)
endif()
