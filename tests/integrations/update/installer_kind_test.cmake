# installer_kind_test.cmake: the packaging tool sets the installer kind a program reads from its own file,
# and refuses a wrong kind and a file without exactly one marker.
# Run as: cmake -DTOOL=<installer_kind> -DPROBE=<installer_kind_probe> -DWORK=<scratch folder> -P ...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY_FILE ${PROBE} ${WORK}/probe)
set(failures "")

function(expect_kind word)
  execute_process(COMMAND ${WORK}/probe OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT out STREQUAL word)
    set(failures "${failures}the program read \"${out}\" (exit ${result}), not \"${word}\"\n" PARENT_SCOPE)
  endif()
endfunction()

function(expect_refusal label expected)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE error)
  string(FIND "${error}" "${expected}" at)
  if(NOT result EQUAL 1 OR at EQUAL -1)
    set(failures "${failures}${label}: exit ${result}, ${error}\n" PARENT_SCOPE)
  endif()
endfunction()

expect_kind(unknown)
foreach(kind nsis msi deb unknown nsis)
  execute_process(COMMAND ${TOOL} ${WORK}/probe ${kind} RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    string(APPEND failures "setting ${kind}: exit ${result}, ${error}\n")
  endif()
  expect_kind(${kind})
endforeach()
if(EXISTS ${WORK}/probe.installer-kind.tmp)
  string(APPEND failures "the temporary file was left behind\n")
endif()

expect_refusal("a kind that is none of the four" "the kind must be nsis, msi, deb or unknown" ${WORK}/probe wix)
file(WRITE ${WORK}/plain "no marker here")
expect_refusal("a file without a marker" "holds 0 installer-kind markers" ${WORK}/plain nsis)
# Two copies of the marker in one file: the tool cannot tell which one the program reads.
file(COPY_FILE ${WORK}/probe ${WORK}/double)
execute_process(COMMAND sh -c "cat '${WORK}/probe' >> '${WORK}/double'")
expect_refusal("a file with two markers" "holds 2 installer-kind markers" ${WORK}/double msi)
expect_refusal("a file that does not exist" "cannot read" ${WORK}/missing nsis)

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
