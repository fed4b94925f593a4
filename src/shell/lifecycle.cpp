// lifecycle.cpp: the program's quit and the quit signals.
#include "shell/lifecycle.h"

#include "foundation/log.h"
#include "shell/state.h"

namespace kelvo::lifecycle {

void release_single_instance_guard(platform::Host& host) {
  host.release_single_instance();
}

void quit_program(platform::Host& host, const std::function<void(platform::Host&)>& release_guard) {
  // The flag is set only when the state is registered; a quit before registration goes straight
  // on.
  if (std::shared_ptr<AppState> state = get_app_state(host)) (void)state->quitting.exchange(true);
  // An empty function releases nothing here.
  if (release_guard) release_guard(host);
  // The exit is asked for last, so the exit hooks already see the quit flag.
  host.exit(0);
}

void on_quit_signal(platform::Host& host, platform::QuitSignal signal,
                    const std::function<void(platform::Host&)>& release_guard) {
  log::info(log::target::main, "sonlandırma sinyali alındı, çıkılıyor",
            {log::display("signal", signal == platform::QuitSignal::Terminate ? "SIGTERM" : "SIGINT")});
  quit_program(host, release_guard);
}

}  // namespace kelvo::lifecycle
