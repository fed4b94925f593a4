// lifecycle.cpp: the program's quit and the quit signals.
#include "lifecycle.h"

#include "log.h"
#include "state.h"

namespace kelvo::lifecycle {

void quit_program(platform::Host& host) {
  // The flag is set before the guard's release and the exit request; without an app state both of
  // those still run.
  if (std::shared_ptr<AppState> state = get_app_state(host)) state->quitting.exchange(true);
  host.release_single_instance();
  host.exit(0);
}

void on_quit_signal(platform::Host& host, platform::QuitSignal signal) {
  // Terminate is logged as SIGTERM, and every other signal as SIGINT.
  log::info(log::target::main, "sonlandırma sinyali alındı, çıkılıyor",
            {log::display("signal", signal == platform::QuitSignal::Terminate ? "SIGTERM" : "SIGINT")});
  quit_program(host);
}

}  // namespace kelvo::lifecycle
