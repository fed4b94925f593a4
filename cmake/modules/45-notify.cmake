# Page notifications: the mute (kelvo_mute); page and shell toasts, downloads and dropped files
# (kelvo_notify).

kelvo_module(mute
  SOURCES src/mute.cpp
  DEPS kelvo_shell kelvo_log)

kelvo_module(notify
  SOURCES src/notify.cpp src/download.cpp src/dropfiles.cpp
  DEPS kelvo_mute kelvo_shell kelvo_log kelvo_base64)

kelvo_test(notify_mute_test tests/notify_mute_test.cpp LIBS kelvo_mute kelvo_headless)
kelvo_test(notify_test tests/notify_test.cpp LIBS kelvo_core_fixture)
