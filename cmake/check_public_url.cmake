# The public CRM address is also the fallback for every address that does not parse, so a build
# whose public address does not parse as an absolute URL is refused at configure time.
if(NOT KELVO_FUZZ)
  try_run(KELVO_PUBLIC_URL_RUN KELVO_PUBLIC_URL_COMPILE
          SOURCES ${CMAKE_SOURCE_DIR}/cmake/check_public_url.cpp ${CMAKE_SOURCE_DIR}/src/foundation/url.cpp
          CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}/src;${ICU_UC_INCLUDE_DIRS}"
          LINK_LIBRARIES ${ICU_UC_LINK_LIBRARIES}
          CXX_STANDARD 20
          CXX_STANDARD_REQUIRED ON
          NO_CACHE
          COMPILE_OUTPUT_VARIABLE compile_output
          RUN_OUTPUT_VARIABLE run_output
          ARGS "${KELVO_PUBLIC_CRM_URL}")
  if(NOT KELVO_PUBLIC_URL_COMPILE)
    message(FATAL_ERROR "Could not build the check of KELVO_PUBLIC_CRM_URL:\n${compile_output}")
  endif()
  if(NOT KELVO_PUBLIC_URL_RUN EQUAL 0)
    string(STRIP "${run_output}" run_output)
    message(FATAL_ERROR "KELVO_PUBLIC_CRM_URL \"${KELVO_PUBLIC_CRM_URL}\" is not a valid absolute URL "
                        "(${run_output}). Set it to an absolute address, for instance "
                        "-DKELVO_PUBLIC_CRM_URL=https://crm.example.invalid/")
  endif()
endif()
