// main.cpp: start-up in its fixed order, the page-command path, run events and the second-instance callback.
#include "app/main.h"

#include <cstdio>
#include <memory>

#include "appconfig/appconfig.h"
#include "appconfig/page_router.h"
#include "foundation/log.h"
#include "integrations/tray/tray.h"
#include "integrations/update/update.h"
#include "platform/call_budget.h"
#include "platform/handover.h"
#include "shell/config.h"
#include "shell/external.h"
#include "shell/lifecycle.h"
#include "shell/window.h"

namespace kelvo::app {

namespace {

// Builds the handler for both window commands; the flag picks toggling maximize over starting a
// drag. A missing main window, an unreadable maximize state or a failed action rejects with that
// error. Only success resolves with null. host is captured by reference and must outlive the
// handler.
platform::CommandHandler window_command(platform::Host& host, bool toggle_maximize) {
  return [&host, toggle_maximize](const platform::InvokeRequest&, platform::Responder responder) {
    auto window = window::main_window(host);
    if (!window) return responder.reject(window.error());
    platform::Status status;
    if (toggle_maximize) {
      platform::Result<bool> maximized = window.value()->is_maximized();
      if (!maximized) return responder.reject(maximized.error());
      // Maximized leads to unmaximize, otherwise maximize.
      status = *maximized ? window.value()->unmaximize() : window.value()->maximize();
    } else {
      status = window.value()->start_dragging();
    }
    if (!status) return responder.reject(status.error());
    responder.resolve(nullptr);
  };
}

}  // namespace

int run_app(platform::Host& host, std::vector<std::string> args, EnvLookup env, StartupSeams seams) {
  // 1-2. Logging, then the test flag.
  log::init_logging(env, config::is_test_mode(args));
  // is_test_mode is also read above as init_logging's argument, so logging is open before any
  // later step can log.
  const bool test = config::is_test_mode(args);
  // 3-5. The CRM address, the start-in-tray flag, the settings.
  Url crm_url = config::settle_crm_url(args, env, test);
  ShellConfig shell_config{crm_url, std::nullopt, std::nullopt, config::is_start_in_tray(args), test, {}};
  // 6. The start line.
  config::log_start_line(shell_config.crm_url, test);

  // 7. Registrations in their order. The components take the identifier from the configuration, so they
  // are made when it exists (nothing observable happens before the application is built).
  using Registration =
      std::function<std::unique_ptr<platform::Component>(const appconfig::AppIdentity& identity)>;
  std::vector<Registration> registrations;
  // In test mode no single-instance guard is registered, so a second start never reaches
  // on_second_instance.
  if (!test) {
    // Registrations are only stored here. They run after the context exists, when its identity is
    // there to pass.
    registrations.push_back([&host](const appconfig::AppIdentity& identity) {
      return host.make_single_instance_guard(
          identity.identifier, [](platform::Host& h, std::vector<std::string> a, std::string cwd) {
            on_second_instance(h, a, cwd);
          });
    });
  }
  registrations.push_back([&host](const appconfig::AppIdentity&) { return host.make_updater(); });
  registrations.push_back([&host](const appconfig::AppIdentity& identity) {
    return host.make_window_state(identity.identifier, platform::WindowStateSettings{});
  });
  registrations.push_back([&host](const appconfig::AppIdentity& identity) {
    return host.make_autostart(
        platform::AutostartSettings{{"--tepside-basla"}, identity.identifier, identity.product_name});
  });

  // 8. The compiled-in configuration, built on its own 8 MiB thread.
  std::shared_ptr<const appconfig::AppContext> context =
      appconfig::load_app_context(appconfig::AssetTable(appconfig::bundled_assets()));

  // The host keeps a shared reference to the context.
  host.manage(std::make_shared<appconfig::RegisteredContext>(appconfig::RegisteredContext{context}));

  // 9. The application: components, the command handler (access check, then the dispatcher), set-up.
  platform::App app;
  // Components are made in push order: guard (outside test mode), updater, window state,
  // autostart.
  for (const Registration& make : registrations) app.components.push_back(make(context->identity));
  // The same key is given to the app as text and to route_page_command, so a page holding that
  // text passes the key check.
  appconfig::InvokeKey key = appconfig::make_invoke_key();
  app.invoke_key = key.text;
  auto routes = std::make_shared<appconfig::PageCommandRoutes>();
  routes->dispatch = [&host, dispatch = seams.dispatch](const platform::InvokeRequest& request,
                                                        platform::Responder responder) {
    // A dispatcher from the seams decides for itself. Without one, every admitted call is rejected
    // with kNoDispatcherText and counts as answered.
    if (dispatch) return dispatch(host, request, responder);
    responder.reject(kNoDispatcherText);
    return true;
  };
  routes->start_drag = window_command(host, false);
  routes->toggle_maximize = window_command(host, true);
  // The budget lives in a shared_ptr, so copies of this lambda share one budget; take_from_budget
  // decides from the clock, burst and interval whether a wrong-key log line is due.
  routes->wrong_key_line_due = [&host, budget = std::make_shared<platform::CallBudget>()](bool& first_held) {
    return platform::take_from_budget(*budget, host.clock().now(), appconfig::kWrongKeyLineBurst,
                                      appconfig::kWrongKeyLineInterval, first_held);
  };
  // context, key and routes are captured by value or shared pointer, so they live as long as the
  // handler.
  app.command_handler = [context, key, routes](const platform::InvokeRequest& request,
                                               platform::Responder responder) {
    appconfig::route_page_command(*context, key, *routes, request, responder);
  };
  app.local_files = [context](std::string_view path) {
    appconfig::AssetResponse served = appconfig::serve_asset(*context, path);
    return platform::LocalResponse{served.status, served.content_type, served.body,
                                   served.content_security_policy};
  };
  host.manage(std::make_shared<update::UpdateSetup>(update::UpdateSetup{
      context->updater, context->identity.version, args, env, context->identity.package_name}));
  app.on_quit_signal = [release = seams.release_single_instance_guard](platform::Host& h,
                                                                       platform::QuitSignal signal) {
    lifecycle::on_quit_signal(h, signal, release);
  };
  SetupInputs inputs{context->identity.identifier, context->identity.version, env, seams};
  app.setup = [shell_config, inputs](platform::Host& h) { return setup(h, shell_config, inputs); };
  // A failed build is written to the log and to stderr and returns 1 without entering the event
  // loop.
  if (platform::Status built = host.build(std::move(app)); !built) {
    log::error(log::target::main, "uygulama başlatılamadı", {log::display("error", built.error())});
    std::fprintf(stderr, "uygulama başlatılamadı: %s\n", built.error().c_str());
    return 1;
  }

  // 10. The event loop.
  return host.run(
      [test, seams](platform::Host& h, platform::RunEvent event) { on_run_event(h, test, event, seams); });
}

void on_run_event(platform::Host& host, bool test, platform::RunEvent event, const StartupSeams& seams) {
  // The tray is built only on Ready outside test mode; seams.on_run_event still sees every event,
  // Ready included.
  if (event == platform::RunEvent::Ready && !test) {
    tray::build_tray(host, tray::resting_icons(host),
                     tray::TrayHooks{seams.check_for_update, seams.release_single_instance_guard});
    tray::keep_window_reachable(host);
  }
  if (seams.on_run_event) seams.on_run_event(host, test, event);
}

void on_second_instance(platform::Host& host, const std::vector<std::string>& handed_over,
                        const std::string&) {
  // The start's own command line, without the desktop's token that came along with it.
  std::vector<std::string> args = handed_over;
  // The activation arguments are taken out first, so they are never read as the --url value.
  const platform::ActivationToken token = platform::take_activation_arguments(args);
  std::optional<std::string> address;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--url") {
      // Only the first --url counts; a bare "--url" at the end leaves no address, and the loop
      // stops either way.
      if (i + 1 < args.size()) address = args[i + 1];
      break;
    }
    if (args[i].starts_with("--url=")) {
      address = args[i].substr(6);
      break;
    }
  }
  // A missing or unparsable address is logged as "-", and a parsed one only in redacted form.
  std::string shown = "-";
  if (address) {
    UrlParseResult parsed = parse_url(*address);
    if (parsed.url) shown = external::redact_url(*parsed.url);
  }
  log::info(log::target::main, "ikinci kopya engellendi, mevcut pencere öne alınıyor",
            {log::integer("args", args.size()), log::text("url", shown)});
  window::show_main_window(host, token);
}

}  // namespace kelvo::app
