# Colour parsing and contrast (kelvo_colour); the bar theme, its cache file and page reports (kelvo_theme).
kelvo_module(colour SOURCES src/foundation/colour.cpp)
kelvo_module(theme SOURCES src/shell/theme.cpp DEPS kelvo_colour kelvo_invoke_errors kelvo_log PkgConfig::ICU_UC)

kelvo_test(colour_test tests/foundation/colour_test.cpp LIBS kelvo_colour)
kelvo_test(theme_test tests/shell/theme_test.cpp LIBS kelvo_theme)

kelvo_fuzz(colour_fuzz fuzz/colour_fuzz.cpp LIBS kelvo_colour SECONDS 20 CORPUS ${CMAKE_SOURCE_DIR}/fuzz/seeds/colour)
kelvo_fuzz(theme_cache_fuzz fuzz/theme_cache_fuzz.cpp LIBS kelvo_theme SECONDS 20
           CORPUS ${CMAKE_SOURCE_DIR}/fuzz/seeds/theme_cache)
kelvo_bench(theme_bench bench/theme_bench.cpp LIBS kelvo_theme)
