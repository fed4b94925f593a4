# The update component (kelvo_updater: release description, minisign, installer hand-off, the
# installer-kind marker) and the shell's updates (kelvo_update: statuses, checks, install).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
kelvo_module(updater
  SOURCES src/integrations/update/release.cpp src/integrations/update/minisign.cpp src/integrations/update/installer.cpp src/integrations/update/installer_kind.cpp src/integrations/update/updater.cpp
  DEPS kelvo_appconfig kelvo_base kelvo_url kelvo_log PkgConfig::SODIUM PkgConfig::LIBZIP)

kelvo_module(update SOURCES src/integrations/update/update.cpp DEPS kelvo_updater kelvo_shell kelvo_notify)

kelvo_test(update_component_test tests/integrations/update/update_release_test.cpp tests/integrations/update/update_minisign_test.cpp
           tests/integrations/update/update_installer_test.cpp
           LIBS kelvo_updater kelvo_platform PkgConfig::SODIUM PkgConfig::LIBZIP)

kelvo_test(update_module_test tests/integrations/update/update_module_test.cpp LIBS kelvo_core_fixture PkgConfig::SODIUM)
kelvo_test(update_https_test tests/integrations/update/update_https_test.cpp
           LIBS kelvo_core_fixture kelvo_http PkgConfig::SODIUM PkgConfig::LIBZIP)

# The packaging step's tool that sets the installer kind in a program file, and its test on a small
# program that prints the kind it reads.
kelvo_build_tool(installer_kind tools/installer_kind/installer_kind.cpp)
target_include_directories(installer_kind PRIVATE ${CMAKE_SOURCE_DIR})
if(NOT KELVO_FUZZ)
  add_executable(installer_kind_probe tests/integrations/update/installer_kind_probe.cpp src/integrations/update/installer_kind.cpp)
  target_include_directories(installer_kind_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
  add_test(NAME installer_kind
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:installer_kind> -DPROBE=$<TARGET_FILE:installer_kind_probe>
                   -DWORK=${CMAKE_BINARY_DIR}/installer_kind_test -P ${CMAKE_SOURCE_DIR}/tests/integrations/update/installer_kind_test.cmake)
endif()

kelvo_fuzz(release_description_fuzz fuzz/release_description_fuzz.cpp LIBS kelvo_updater SECONDS 20
           CORPUS ${CMAKE_SOURCE_DIR}/fuzz/seeds/release_description)
kelvo_fuzz(minisign_signature_fuzz fuzz/minisign_signature_fuzz.cpp LIBS kelvo_updater SECONDS 20
           CORPUS ${CMAKE_SOURCE_DIR}/fuzz/seeds/minisign_signature)
kelvo_fuzz(minisign_key_fuzz fuzz/minisign_key_fuzz.cpp LIBS kelvo_updater SECONDS 20
           CORPUS ${CMAKE_SOURCE_DIR}/fuzz/seeds/minisign_key)
