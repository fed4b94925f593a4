// gtk_main.cpp: the program's entry point on the desktop host (GTK 3 and WebKitGTK): the same start-up
// path as every host, run on a real window system.
#include <unistd.h>

#include <cstdio>

#include "app/main.h"
#include "appconfig/appconfig_data.h"
#include "foundation/env.h"
#include "platform/gtk/host.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  kelvo::EnvLookup env = kelvo::process_env();
  // The toolkit opens the display when the application is built, after the log has been opened, so a
  // start without a display leaves its reason in the log file.
  const auto& identity = kelvo::appconfig::data::tables().identity;
  kelvo::platform::gtk::GtkHost host(
      env, {&argc, &argv, std::string(identity.product_name), std::string(identity.identifier)});
  int code = kelvo::app::run_app(host, std::move(args), env);
  // Threads the core started (layout, heartbeat, update) are not joined; end the process at once.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
