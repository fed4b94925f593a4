# Logging, environment, UTF-8 and JSON helpers: kelvo_log.
kelvo_module(log SOURCES src/foundation/log.cpp src/foundation/env.cpp src/foundation/text.cpp src/foundation/json.cpp)

kelvo_test(log_test tests/foundation/log_test.cpp LIBS kelvo_log)
kelvo_test(json_test tests/foundation/json_test.cpp LIBS kelvo_log)
kelvo_bench(log_bench bench/log_bench.cpp LIBS kelvo_log)
kelvo_fuzz(log_filter_fuzz fuzz/log_filter_fuzz.cpp LIBS kelvo_log SECONDS 20 CORPUS ${CMAKE_SOURCE_DIR}/fuzz/seeds/log_filter)
