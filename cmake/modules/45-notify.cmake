# Page notifications: the mute (kelvo_mute); page and shell toasts and downloads (kelvo_notify).

kelvo_module(mute
  SOURCES src/integrations/notify/mute.cpp
  DEPS kelvo_shell kelvo_log)

kelvo_module(notify
  SOURCES src/integrations/notify/notify.cpp src/integrations/notify/download.cpp
  DEPS kelvo_mute kelvo_shell kelvo_log kelvo_base64)

kelvo_test(notify_mute_test tests/integrations/notify/notify_mute_test.cpp LIBS kelvo_mute kelvo_headless)
kelvo_test(notify_test tests/integrations/notify/notify_test.cpp LIBS kelvo_core_fixture)
