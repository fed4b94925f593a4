# The platform layer, the headless host and the shell core (start-up, state, set-up, window, tabs, bar).

kelvo_module(platform
  SOURCES src/platform/host.cpp src/platform/posix/system.cpp)

kelvo_module(headless
  SOURCES src/platform/headless/host.cpp src/platform/headless/fakes.cpp
  DEPS kelvo_platform)

kelvo_test(core_headless_test tests/core_headless_test.cpp LIBS kelvo_headless)
