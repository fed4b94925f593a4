# The hardening flags Debian builds its packages with, as dpkg-buildflags gives them (all of its hardening
# features on, bind-now among them), added to every object and program of the tree. Its optimisation,
# debug and file-prefix flags are left out: the build type gives those.
option(KELVO_HARDENING "Build with the hardening flags dpkg-buildflags gives" ON)
find_program(KELVO_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KELVO_HARDENING OR KELVO_FUZZ)
  return()
endif()
if(NOT KELVO_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags missing: the build has no hardening flags")
  return()
endif()
function(kelvo_dpkg_buildflags variable out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${KELVO_DPKG_BUILDFLAGS} --get ${variable}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed (${result})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  # Without optimisation the fortified functions are not used, and the compiler warns of it.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
kelvo_dpkg_buildflags(CPPFLAGS _kelvo_cppflags)
kelvo_dpkg_buildflags(CXXFLAGS _kelvo_cxxflags)
kelvo_dpkg_buildflags(LDFLAGS _kelvo_ldflags)
list(REMOVE_DUPLICATES _kelvo_cxxflags)
add_compile_options(${_kelvo_cppflags} ${_kelvo_cxxflags})
add_link_options(${_kelvo_ldflags})
message(STATUS "Hardening flags: ${_kelvo_cppflags} ${_kelvo_cxxflags} ${_kelvo_ldflags}")
