# deployment_values_test.cmake: the configure-time check of the deployment values refuses a double quote,
# a backslash and control characters, each with a message naming the setting, and accepts the rest.
# Run as: cmake -DCHECK_SCRIPT=<cmake/check_deployment_value.cmake> -P deployment_values_test.cmake
string(ASCII 10 newline)
string(ASCII 9 tab)
string(ASCII 27 escape)
string(ASCII 127 delete)
set(refused "quote|https://crm.example.invalid/\"x" "backslash|https://crm.example.invalid/\\x"
            "newline|updates.example.invalid${newline}" "tab|a${tab}b" "escape|a${escape}b" "delete|a${delete}b")
set(expected_quote "a double quote")
set(expected_backslash "a backslash")
set(expected_newline "a control character \\(code 10\\)")
set(expected_tab "a control character \\(code 9\\)")
set(expected_escape "a control character \\(code 27\\)")
set(expected_delete "a control character \\(code 127\\)")
set(failures "")
foreach(row IN LISTS refused)
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} case)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${row}" ${start} -1 value)
  execute_process(COMMAND ${CMAKE_COMMAND} -DKELVO_CHECK_NAME=KELVO_UPDATE_HOST "-DKELVO_CHECK_VALUE=${value}"
                          -P ${CHECK_SCRIPT}
                  RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_QUIET)
  if(result EQUAL 0)
    string(APPEND failures "${case}: accepted\n")
  elseif(NOT output MATCHES "KELVO_UPDATE_HOST contains ${expected_${case}}")
    string(APPEND failures "${case}: unexpected message: ${output}\n")
  endif()
endforeach()
foreach(value "https://crm.kelvo.invalid/" "RWRmnZ76qR7ZF8+JvMpREjnlDnTmoIQOSU1354kJO1OU3rOcoBNW2jWi"
              "https://crm.example.invalid/a?b=c&d='e'#f" "https://çağrı.example.invalid/")
  execute_process(COMMAND ${CMAKE_COMMAND} -DKELVO_CHECK_NAME=KELVO_PUBLIC_CRM_URL "-DKELVO_CHECK_VALUE=${value}"
                          -P ${CHECK_SCRIPT}
                  RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    string(APPEND failures "${value}: refused: ${output}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
