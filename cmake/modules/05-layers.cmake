# The layers of src/ (their order is written once, in tools/check_layers.py): no include points up a
# layer. The check itself is tried on a small tree holding one include that points up and one that
# points down.
find_program(KELVO_PYTHON3 python3)
if(KELVO_PYTHON3 AND NOT KELVO_FUZZ)
  add_test(NAME layers COMMAND ${KELVO_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/check_layers.py ${CMAKE_SOURCE_DIR}/src)
  add_test(NAME layers_refuses_an_upward_include
           COMMAND ${KELVO_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/check_layers.py
                   ${CMAKE_SOURCE_DIR}/tests/fixtures/layers)
  set_tests_properties(layers_refuses_an_upward_include PROPERTIES
                       PASS_REGULAR_EXPRESSION "foundation/text.h:3: includes \"shell/state.h\" \\(shell\\)"
                       FAIL_REGULAR_EXPRESSION "shell/state.h:[0-9]+:")
endif()
