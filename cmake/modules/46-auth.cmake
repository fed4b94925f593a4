# The device token (kelvo_auth), the root certificates compiled in for its revocation request
# (kelvo_roots, from the CA bundle at build time) and their tests.
set(KELVO_ROOT_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "PEM bundle of the root certificates compiled in")
# Only a build that runs the tests sets this: it makes a root of its own (build tree) and adds it to the
# roots of the test programs. The program itself always trusts the bundle alone.
option(KELVO_TEST_ROOT "Add a test root certificate to the compiled-in roots of the test programs" OFF)

function(kelvo_embed_roots output function)
  string(REPLACE ";" "|" inputs "${ARGN}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUTS=${inputs} -DOUTPUT=${output} -DFUNCTION=${function}
            -P ${CMAKE_SOURCE_DIR}/tools/embed_roots.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/tools/embed_roots.cmake
    COMMENT "Compiling in the root certificates (${function})"
    VERBATIM)
endfunction()

kelvo_embed_roots(${KELVO_GENERATED_DIR}/compiled_in_roots.cpp compiled_in_roots ${KELVO_ROOT_BUNDLE})
kelvo_module(roots SOURCES ${KELVO_GENERATED_DIR}/compiled_in_roots.cpp)

kelvo_module(auth
  SOURCES src/integrations/auth/auth.cpp src/integrations/auth/auth_token.cpp
  DEPS kelvo_shell kelvo_appconfig kelvo_roots kelvo_log kelvo_url PkgConfig::ICU_UC)

kelvo_test(auth_test tests/integrations/auth/auth_test.cpp LIBS kelvo_core_fixture)

if(KELVO_TEST_ROOT AND NOT KELVO_FUZZ)
  find_program(KELVO_OPENSSL_TOOL openssl REQUIRED)
  set(root_dir ${CMAKE_BINARY_DIR}/test-root)
  if(NOT EXISTS ${root_dir}/root.pem)
    file(MAKE_DIRECTORY ${root_dir})
    execute_process(
      COMMAND ${KELVO_OPENSSL_TOOL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650
              -subj "/CN=Kelvo test build root" -addext basicConstraints=critical,CA:TRUE
              -addext keyUsage=critical,keyCertSign,cRLSign -keyout ${root_dir}/root.key -out ${root_dir}/root.pem
      RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "openssl could not make the test root")
    endif()
  endif()
  set(KELVO_TEST_ROOT_DIR ${root_dir})
  kelvo_embed_roots(${KELVO_GENERATED_DIR}/test_build_roots.cpp test_build_roots ${KELVO_ROOT_BUNDLE}
                    ${root_dir}/root.pem)
  add_library(kelvo_test_roots STATIC ${KELVO_GENERATED_DIR}/test_build_roots.cpp)
  target_link_libraries(kelvo_test_roots PUBLIC kelvo_common)
  if(EXISTS /usr/bin/python3)
    kelvo_test(auth_revoke_test tests/integrations/auth/auth_revoke_test.cpp tests/tls/tls_server.cpp
               LIBS kelvo_core_fixture kelvo_test_roots kelvo_http)
    target_compile_definitions(auth_revoke_test PRIVATE KELVO_TEST_ROOT_DIR="${root_dir}")
  endif()
endif()
