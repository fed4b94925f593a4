# The local pages as packed carry the build's test CRM address in the test badge's tooltip, written as an
# attribute value (character references for what HTML reads there); the other files are copied unchanged.
file(REMOVE_RECURSE "${WORK}")
set(files bar.html bar.js bar.css)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DOUTPUT=${WORK} "-DFILES=${files}"
                        "-DTEST_CRM_URL=https://crm.example.test:8443/?a=1&b=\"x\"<y>"
                        -P ${FILL}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "filling the pages failed: ${result}")
endif()
file(READ "${WORK}/bar.html" html)
set(expected "title=\"Test sürümü: https://crm.example.test:8443/?a=1&amp;b=&quot;x&quot;&lt;y&gt;\"")
string(FIND "${html}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "bar.html does not carry the address: expected ${expected}")
endif()
string(FIND "${html}" "@KELVO_TEST_CRM_URL@" left)
if(NOT left EQUAL -1)
  message(FATAL_ERROR "bar.html still holds the placeholder")
endif()
foreach(name bar.js bar.css)
  file(SHA256 "${SOURCE}/${name}" source_hash)
  file(SHA256 "${WORK}/${name}" copy_hash)
  if(NOT source_hash STREQUAL copy_hash)
    message(FATAL_ERROR "${name} changed on the way")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
