# asset_packer_test.cmake: the packer writes its output whole, and an output it cannot put in place is
# reported ("asset_packer: cannot write …", exit code 1) with no temporary file left behind.
# Run as: cmake -DPACKER=<asset_packer> -DWORK=<empty scratch folder> -P asset_packer_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/root)
file(WRITE ${WORK}/root/a.js "console.log(1);\n")
set(failures "")

execute_process(COMMAND ${PACKER} --root ${WORK}/root --function packed --output ${WORK}/good.cpp a.js
                RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/good.cpp OR EXISTS ${WORK}/good.cpp.tmp)
  string(APPEND failures "a writable output: exit ${result}, ${error}\n")
endif()

# A folder holding a file where the output should go: the rename fails.
file(WRITE ${WORK}/taken.cpp/keep "")
execute_process(COMMAND ${PACKER} --root ${WORK}/root --function packed --output ${WORK}/taken.cpp a.js
                RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
string(FIND "${error}" "asset_packer: cannot write ${WORK}/taken.cpp" at)
if(NOT result EQUAL 1 OR NOT at EQUAL 0)
  string(APPEND failures "an output that cannot be replaced: exit ${result}, ${error}\n")
endif()
if(EXISTS ${WORK}/taken.cpp.tmp)
  string(APPEND failures "the temporary file was left behind\n")
endif()

# A folder that does not exist: the temporary file cannot be created.
execute_process(COMMAND ${PACKER} --root ${WORK}/root --function packed --output ${WORK}/missing/out.cpp a.js
                RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
string(FIND "${error}" "asset_packer: cannot write ${WORK}/missing/out.cpp" at)
if(NOT result EQUAL 1 OR NOT at EQUAL 0)
  string(APPEND failures "an output in a missing folder: exit ${result}, ${error}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
