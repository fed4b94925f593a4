// wiring.cpp: which modules this build plugs into start-up.
#include "app/main.h"
#include "bridge/commands.h"
#include "integrations/auth/auth.h"
#include "integrations/notify/download.h"
#include "integrations/notify/notify.h"
#include "integrations/update/update.h"
#include "shell/lifecycle.h"
#include "shell/tab_webviews.h"
#include "shell/tabs.h"

namespace kelvo::app {

// Installs the tab hooks for the whole process before returning, so calling this is what connects
// notifications, secondary-tab silencing and download events to every tab made later. The returned
// seams keep their defaults for any member not assigned here.
StartupSeams default_seams() {
  tabs::TabHooks hooks;
  // The webview argument is dropped: the notification bridge is attached to the engine alone.
  hooks.attach_notification_bridge = [](platform::Host& host, platform::Webview&,
                                        platform::WebviewEngine& engine) {
    notify::attach_notification_bridge(host, engine);
  };
  hooks.silence_secondary_tab = tabs::silence_secondary_tab;
  hooks.on_download_event = download::on_download_event;
  tabs::set_tab_hooks(std::move(hooks));

  StartupSeams seams;
  seams.dispatch = commands::dispatch_command;
  seams.load_stored_token = auth::load_stored_token;
  seams.periodic_update_loop = update::periodic_update_loop;
  seams.check_for_update = update::check_for_update;
  seams.release_single_instance_guard = lifecycle::release_single_instance_guard;
  return seams;
}

}  // namespace kelvo::app
