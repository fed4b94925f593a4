# Start-up settings (config) and semantic versions; Guarded<T> is header-only.
kelvo_module(base SOURCES src/shell/config.cpp src/foundation/semver.cpp DEPS kelvo_log kelvo_url)
# Base64 text of bytes (libsodium).
kelvo_module(base64 SOURCES src/foundation/base64.cpp DEPS PkgConfig::SODIUM)

kelvo_test(config_test tests/shell/config_test.cpp LIBS kelvo_base)
kelvo_test(semver_test tests/foundation/semver_test.cpp LIBS kelvo_base)
kelvo_test(locks_test tests/foundation/locks_test.cpp)
