# Run by CPack once the program and its files are in the package's tree: the program file there is
# stripped as Debian strips a program (its symbols and debug data, and the .comment and .note sections
# only the build needs) and marked as packaged in a Debian package (tools/installer_kind). The build's
# own program stays as it was built.
include(${CPACK_KELVO_TOOL_FILE})
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/kelvo-desktop")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the package's tree holds ${count} program files: ${programs}")
endif()
execute_process(COMMAND ${KELVO_STRIP} --remove-section=.comment --remove-section=.note ${programs}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the program file in the package could not be stripped (${result})")
endif()
execute_process(COMMAND ${KELVO_INSTALLER_KIND_TOOL} ${programs} deb RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the program file in the package could not be marked (${result})")
endif()
