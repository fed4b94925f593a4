// app_main.cpp: the program's entry point. Until the desktop host exists it runs the start-up path on the
// headless host with the real system services, so the log shows how the program starts.
#include <unistd.h>

#include "env.h"
#include "main.h"
#include "platform/headless/host.h"
#include "platform/posix/system.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  kelvo::EnvLookup env = kelvo::process_env();
  kelvo::platform::headless::HeadlessServices services;
  services.clock = std::make_unique<kelvo::platform::posix::SystemClock>();
  services.folders = std::make_unique<kelvo::platform::posix::SystemFolders>(env);
  services.files = std::make_unique<kelvo::platform::posix::SystemFiles>();
  services.network = std::make_unique<kelvo::platform::posix::SystemNetwork>();
  kelvo::platform::headless::HeadlessHost host({}, std::move(services));
  // Without a window system nothing would ever end the loop: once set-up has run, end it.
  kelvo::app::StartupSeams seams = kelvo::app::default_seams();
  auto after = seams.on_run_event;
  seams.on_run_event = [after](kelvo::platform::Host& h, bool test, kelvo::platform::RunEvent event) {
    if (after) after(h, test, event);
    if (event == kelvo::platform::RunEvent::Ready) h.exit(0);
  };
  int code = kelvo::app::run_app(host, std::move(args), env, std::move(seams));
  // Threads the core started (layout, heartbeat, update) are not joined; end the process at once.
  std::fflush(stdout);
  _exit(code);
}
