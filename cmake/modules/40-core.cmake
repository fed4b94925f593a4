# The platform layer, the headless host and the shell core (start-up, state, set-up, window, tabs, bar).

kelvo_module(platform
  SOURCES src/platform/host.cpp src/platform/posix/system.cpp)
