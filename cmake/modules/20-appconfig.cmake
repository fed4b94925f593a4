# The compiled-in configuration (kelvo_appconfig), the bundled local files (kelvo_assets) and their
# build-time tools: appconfig_gen turns appconfig/*.json into tables, asset_packer packs bar/.

# A minisign key line is 56 base64 characters (42 bytes: algorithm, key id, Ed25519 key).
if(NOT KELVO_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "KELVO_UPDATE_PUBKEY must be the base64 line of a minisign public key")
endif()
string(LENGTH "${KELVO_UPDATE_PUBKEY}" _kelvo_pubkey_length)
if(NOT _kelvo_pubkey_length EQUAL 56)
  message(WARNING "KELVO_UPDATE_PUBKEY is not a 56-character minisign key line; no update will verify")
endif()

# Build tools run on the build machine: no sanitizer or fuzzer flags.
function(kelvo_build_tool name)
  add_executable(${name} ${ARGN})
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS -Wall -Wextra)
  set_property(TARGET ${name} PROPERTY LINK_OPTIONS "")
endfunction()

kelvo_build_tool(appconfig_gen tools/appconfig_gen/appconfig_gen.cpp)
target_link_libraries(appconfig_gen PRIVATE nlohmann_json::nlohmann_json)
kelvo_build_tool(asset_packer tools/asset_packer/asset_packer.cpp)
target_link_libraries(asset_packer PRIVATE PkgConfig::SODIUM PkgConfig::BROTLI)
if(NOT KELVO_FUZZ)
  add_test(NAME asset_packer
           COMMAND ${CMAKE_COMMAND} -DPACKER=$<TARGET_FILE:asset_packer> -DWORK=${CMAKE_BINARY_DIR}/asset_packer_test
                   -P ${CMAKE_SOURCE_DIR}/tests/asset_packer_test.cmake)
endif()

# A file that is not there yet is not a dependency (Ninja would refuse it); its folder is, so the step
# reruns when the file appears.
function(kelvo_inputs out)
  set(list)
  foreach(path IN LISTS ARGN)
    if(EXISTS ${path})
      list(APPEND list ${path})
    endif()
  endforeach()
  set(${out} ${list} PARENT_SCOPE)
endfunction()

set(_kelvo_appconfig_data
    ${CMAKE_SOURCE_DIR}/appconfig/identity.json ${CMAKE_SOURCE_DIR}/appconfig/security.json
    ${CMAKE_SOURCE_DIR}/appconfig/updater.json ${CMAKE_SOURCE_DIR}/appconfig/manifests.json
    ${CMAKE_SOURCE_DIR}/appconfig/access.json)
set(_kelvo_default_icon ${CMAKE_SOURCE_DIR}/icons/default-icon.rgba)
kelvo_inputs(_kelvo_icon_deps ${CMAKE_SOURCE_DIR}/icons ${_kelvo_default_icon})
add_custom_command(
  OUTPUT ${KELVO_GENERATED_DIR}/appconfig_tables.cpp
  COMMAND appconfig_gen --data ${CMAKE_SOURCE_DIR}/appconfig --version ${PROJECT_VERSION}
          --default-icon ${_kelvo_default_icon} --output ${KELVO_GENERATED_DIR}/appconfig_tables.cpp
  DEPENDS appconfig_gen ${_kelvo_appconfig_data} ${_kelvo_icon_deps}
  COMMENT "Generating the configuration tables from appconfig/"
  VERBATIM)

kelvo_module(appconfig
  SOURCES src/appconfig/appconfig.cpp src/appconfig/access.cpp src/appconfig/page_router.cpp ${KELVO_GENERATED_DIR}/appconfig_tables.cpp
  DEPS kelvo_url kelvo_base64 kelvo_platform PkgConfig::SODIUM PkgConfig::BROTLI)

# kelvo_pack_assets(<output.cpp> <function> <root dir> <files...>): packs the files at build time.
function(kelvo_pack_assets output function root)
  set(paths)
  foreach(name IN LISTS ARGN)
    list(APPEND paths ${root}/${name})
  endforeach()
  kelvo_inputs(deps ${root} ${paths})
  add_custom_command(
    OUTPUT ${output}
    COMMAND asset_packer --root ${root} --function ${function} --output ${output} ${ARGN}
    DEPENDS asset_packer ${deps}
    COMMENT "Packing local files from ${root}"
    VERBATIM)
endfunction()

# The seven local files in table order. The packer stops with a clear message when one is missing.
set(KELVO_LOCAL_FILES offline.html favicon.ico offline.js bar.js bar.html bar.css offline.css)
# The bar page carries the build's test CRM address (the test badge's tooltip): the pages are copied to
# the build tree with it filled in, and packed from there.
set(_kelvo_filled_pages ${KELVO_GENERATED_DIR}/local_pages)
set(_kelvo_page_sources)
set(_kelvo_filled)
foreach(name IN LISTS KELVO_LOCAL_FILES)
  list(APPEND _kelvo_page_sources ${CMAKE_SOURCE_DIR}/bar/${name})
  list(APPEND _kelvo_filled ${_kelvo_filled_pages}/${name})
endforeach()
kelvo_inputs(_kelvo_page_deps ${CMAKE_SOURCE_DIR}/bar ${_kelvo_page_sources})
add_custom_command(
  OUTPUT ${_kelvo_filled}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/bar -DOUTPUT=${_kelvo_filled_pages}
          "-DFILES=${KELVO_LOCAL_FILES}" "-DTEST_CRM_URL=${KELVO_TEST_CRM_URL}"
          -P ${CMAKE_SOURCE_DIR}/tools/fill_local_pages.cmake
  DEPENDS ${_kelvo_page_deps} ${CMAKE_SOURCE_DIR}/tools/fill_local_pages.cmake
  COMMENT "Filling the deployment values into the local pages"
  VERBATIM)
add_custom_command(
  OUTPUT ${KELVO_GENERATED_DIR}/bar_assets.cpp
  COMMAND asset_packer --root ${_kelvo_filled_pages} --function bundled_assets
          --output ${KELVO_GENERATED_DIR}/bar_assets.cpp ${KELVO_LOCAL_FILES}
  DEPENDS asset_packer ${_kelvo_filled}
  COMMENT "Packing the local pages"
  VERBATIM)
if(NOT KELVO_FUZZ)
  add_test(NAME local_pages_deployment_values
           COMMAND ${CMAKE_COMMAND} -DFILL=${CMAKE_SOURCE_DIR}/tools/fill_local_pages.cmake
                   -DSOURCE=${CMAKE_SOURCE_DIR}/bar -DWORK=${CMAKE_BINARY_DIR}/local_pages_test
                   -P ${CMAKE_SOURCE_DIR}/tests/local_pages_test.cmake)
endif()
add_library(kelvo_assets STATIC ${KELVO_GENERATED_DIR}/bar_assets.cpp)
target_link_libraries(kelvo_assets PUBLIC kelvo_appconfig)
if(KELVO_FUZZ)
  set_property(TARGET kelvo_assets PROPERTY EXCLUDE_FROM_ALL TRUE)
endif()

kelvo_pack_assets(${KELVO_GENERATED_DIR}/fixture_assets.cpp fixture_assets ${CMAKE_SOURCE_DIR}/tests/fixtures/assets
                  ${KELVO_LOCAL_FILES})
kelvo_test(appconfig_access_test tests/appconfig/appconfig_access_test.cpp LIBS kelvo_appconfig)
kelvo_test(appconfig_context_test tests/appconfig/appconfig_context_test.cpp ${KELVO_GENERATED_DIR}/fixture_assets.cpp
           LIBS kelvo_appconfig)
kelvo_test(appconfig_bar_test tests/appconfig/appconfig_bar_test.cpp LIBS kelvo_assets PkgConfig::SODIUM)
kelvo_fuzz(appconfig_gate_fuzz fuzz/appconfig_gate_fuzz.cpp LIBS kelvo_appconfig SECONDS 20
           CORPUS ${CMAKE_SOURCE_DIR}/fuzz/seeds/appconfig_gate)
kelvo_bench(appconfig_bench bench/appconfig_bench.cpp LIBS kelvo_assets)
