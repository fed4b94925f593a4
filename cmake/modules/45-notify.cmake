# Page notifications: the mute (kelvo_mute).

kelvo_module(mute
  SOURCES src/mute.cpp
  DEPS kelvo_shell kelvo_log)

kelvo_test(notify_mute_test tests/notify_mute_test.cpp LIBS kelvo_mute kelvo_headless)
