# URL module: parsing, serialization and origin of URLs, and redact_url.
# International domain names go through ICU's UTS #46 processing.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
kelvo_module(url SOURCES src/foundation/url.cpp src/shell/external.cpp DEPS kelvo_log PkgConfig::ICU_UC)

include(${CMAKE_SOURCE_DIR}/cmake/check_public_url.cmake)

kelvo_test(url_test tests/foundation/url_test.cpp LIBS kelvo_url)
kelvo_test(url_wpt_test tests/foundation/url_wpt_test.cpp LIBS kelvo_url)
if(TARGET url_wpt_test)
  target_compile_definitions(url_wpt_test PRIVATE
                             KELVO_URL_TESTDATA="${CMAKE_SOURCE_DIR}/tests/data/urltestdata.json")
endif()

kelvo_fuzz(url_fuzz fuzz/url_fuzz.cpp LIBS kelvo_url SECONDS 30 CORPUS ${CMAKE_SOURCE_DIR}/fuzz/seeds/url)
