# check_deployment_value.cmake: the deployment values become C++ string literals in deployment.cpp, so a
# value holding a double quote, a backslash or a control character is refused at configure time.
# Script mode: cmake -DKELVO_CHECK_NAME=<name> -DKELVO_CHECK_VALUE=<value> -P check_deployment_value.cmake
function(kelvo_check_deployment_value name value)
  set(codes 34 92 127)
  foreach(code RANGE 1 31)
    list(APPEND codes ${code})
  endforeach()
  foreach(code IN LISTS codes)
    string(ASCII ${code} character)
    string(FIND "${value}" "${character}" at)
    if(at GREATER_EQUAL 0)
      if(code EQUAL 34)
        set(what "a double quote")
      elseif(code EQUAL 92)
        set(what "a backslash")
      else()
        set(what "a control character (code ${code})")
      endif()
      message(FATAL_ERROR "${name} contains ${what}. Deployment values are compiled into C++ string "
                          "literals and may not hold a double quote, a backslash or a control character.")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kelvo_check_deployment_value("${KELVO_CHECK_NAME}" "${KELVO_CHECK_VALUE}")
endif()
