# Small functions that module fragments use to add their parts to the build.

# kelvo_module(<name> SOURCES <files...> [DEPS <libs...>]): a static library kelvo_<name>,
# part of kelvo_core. DEPS are other kelvo_* modules or system libraries.
function(kelvo_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kelvo_${name} STATIC ${M_SOURCES})
  target_link_libraries(kelvo_${name} PUBLIC kelvo_common ${M_DEPS})
  target_link_libraries(kelvo_core INTERFACE kelvo_${name})
endfunction()

# kelvo_test(<name> <sources...> LIBS <libs...>): a GoogleTest executable registered with CTest.
function(kelvo_test name)
  if(KELVO_FUZZ OR NOT KELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kelvo_common ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             KELVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# kelvo_bench(<name> <sources...> LIBS <libs...>): a Google Benchmark executable (built, not run by the tests).
function(kelvo_bench name)
  if(KELVO_FUZZ OR NOT KELVO_TESTS OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kelvo_common ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kelvo_fuzz(<name> <source> LIBS <libs...> [SECONDS <n>] [CORPUS <dir>]): a libFuzzer target.
# In a fuzz build (clang) it runs for a bounded time under CTest; in the normal build it links
# a small driver that replays the seed corpus under CTest, so the seeds never crash.
function(kelvo_fuzz name source)
  if(NOT KELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "SECONDS;CORPUS" "LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE kelvo_common ${F_LIBS})
  if(KELVO_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME fuzz.${name}
             COMMAND ${name} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 ${work} ${F_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 180)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(F_CORPUS)
      add_test(NAME fuzz_seeds.${name} COMMAND ${name} ${F_CORPUS})
    endif()
  endif()
endfunction()

# kelvo_embed_files(<output.cpp> HEADER <header> NAMESPACE <ns> FUNCTION <name> COMMENT <text>
#                   FILES <name>=<path>...): the files compiled in, each found by its name through the
# function the header declares (tools/embed_files.cmake writes it).
function(kelvo_embed_files output)
  cmake_parse_arguments(E "" "HEADER;NAMESPACE;FUNCTION;COMMENT" "FILES" ${ARGN})
  set(paths)
  foreach(entry IN LISTS E_FILES)
    string(FIND "${entry}" "=" at)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 path)
    list(APPEND paths ${path})
  endforeach()
  string(REPLACE ";" "|" entries "${E_FILES}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${E_HEADER} -DNAMESPACE=${E_NAMESPACE}
            -DFUNCTION=${E_FUNCTION} -DENTRIES=${entries} -P ${CMAKE_SOURCE_DIR}/tools/embed_files.cmake
    DEPENDS ${paths} ${CMAKE_SOURCE_DIR}/tools/embed_files.cmake
    COMMENT "${E_COMMENT}"
    VERBATIM)
endfunction()

# kelvo_keep_only_in_all(<targets...>): every target of the top folder that the given ones neither link
# nor depend on is taken out of the default build.
function(kelvo_keep_only_in_all)
  set(wanted "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue target)
    if(NOT TARGET ${target} OR target IN_LIST wanted)
      continue()
    endif()
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    list(APPEND wanted ${target})
    get_target_property(type ${target} TYPE)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(next ${target} ${property})
      if(next)
        list(APPEND queue ${next})
      endif()
    endforeach()
  endwhile()
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT target IN_LIST wanted AND NOT type STREQUAL "INTERFACE_LIBRARY")
      set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endfunction()
