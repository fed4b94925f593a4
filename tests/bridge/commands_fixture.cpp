// commands_fixture.cpp: the running shell behind the command tests and the benchmark.
#include "commands_fixture.h"

#include <stdexcept>

#include "bridge/commands.h"
#include "foundation/log.h"
#include "shell/config.h"
#include "shell/tab_webviews.h"
#include "shell/window.h"

namespace kelvo::testing {

using platform::headless::HeadlessHost;
using platform::headless::InvokeOutcome;

namespace {

// Built once per process through a function-local static; each Shell then copies it into its own
// context_, so the admissions one shell adds never reach another.
const appconfig::AppContext& built_context() {
  static const appconfig::AppContext context = appconfig::build_app_context(appconfig::AssetTable{});
  return context;
}

// Throws instead of falling back, so a crm option that does not parse makes the Shell constructor
// fail before the host is built.
Url parse_or_throw(const std::string& text) {
  UrlParseResult parsed = parse_url(text);
  if (!parsed.url) throw std::runtime_error("fixture address does not parse: " + text);
  return *parsed.url;
}

}  // namespace

// rfind(prefix, 0) can only match at position 0, so this is a starts-with test: "webview.eval bar
// x" is kept for the prefix "webview.eval bar ", while "webview.show bar" is not.
std::vector<std::string> with_prefix(const std::vector<std::string>& operations, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& op : operations)
    if (op.rfind(prefix, 0) == 0) out.push_back(op);
  return out;
}

// Members are built in declaration order, so options_ exists before host_ and crm_ read it. When
// options_.crm is empty, crm_ is the public CRM address.
Shell::Shell(ShellOptions options)
    : options_(std::move(options)),
      host_(options_.host_options),
      crm_(options_.crm ? parse_or_throw(*options_.crm) : config::public_crm_url()),
      context_(std::make_unique<appconfig::AppContext>(built_context())),
      key_(appconfig::make_invoke_key()) {
  // Each admitted name is granted to any webview ("*"), but only for a local, non-remote context.
  // The assignment replaces whatever grants the name already had.
  const auto admit = [this](std::string_view name) {
    appconfig::CommandGrant grant;
    grant.webview_patterns.emplace_back("*");
    grant.context.remote = false;
    context_->access.allowed[std::string(name)] = {grant};
  };
  if (options_.open_access)
    for (std::string_view name : commands::kCommandNames) admit(name);
  for (const std::string& name : options_.also_admit) admit(name);
  // The sink can be called from the loop thread while a test reads log_, so appends take
  // log_mutex_.
  log::set_filter_for_tests(*log::parse_filter("debug"));
  log::set_sink_for_tests([this](std::string_view line) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.emplace_back(line);
  });

  // Calls that pass the page router reach the command dispatcher with host_.
  routes_.dispatch = [this](const platform::InvokeRequest& request, platform::Responder responder) {
    return commands::dispatch_command(host_, request, std::move(responder));
  };
  platform::App app;
  app.invoke_key = key_.text;
  // Every page call enters through route_page_command, which is given this shell's context_ (the
  // access table) and key_, and is handed routes_ for the calls it admits.
  app.command_handler = [this](const platform::InvokeRequest& request, platform::Responder responder) {
    appconfig::route_page_command(*context_, key_, routes_, request, std::move(responder));
  };
  // Steps run in this order: the main window, the app state, the bar, then the tabs. The first
  // failing status stops setup and is returned. Tabs are created only when state is registered,
  // and only a Main tab is activated.
  app.setup = [this](platform::Host& host) -> platform::Status {
    platform::WindowSpec spec{"main", "Kelvo", {1280, 820}, {900, 600}, true, false, false, ""};
    auto window = host.create_window(spec);
    if (!window) return window.status();
    if (options_.register_state) {
      ShellConfig config{crm_, std::nullopt, std::nullopt, false, false, "com.example.kelvo.test"};
      config.config_dir = options_.config_dir;
      config.test = options_.test_mode;
      host.manage(make_app_state(config, std::nullopt, theme::default_theme(true), options_.running_version));
    }
    if (options_.bar) {
      platform::WebviewSpec bar;
      bar.label = "bar";
      bar.url = platform::WebviewUrl::local("bar.html");
      bar.bounds = {0, 0, 1280, 36};
      if (auto made = (*window)->add_webview(bar); !made) return made.status();
    }
    if (options_.register_state) {
      for (tabs::Kind kind : options_.tabs) {
        tabs::TabRequest request;
        request.kind = kind;
        request.activate = kind == tabs::Kind::Main;
        request.url = kind == tabs::Kind::Main ? crm_ : *tabs::tab_home_url(kind, crm_);
        if (auto made = tabs::create_tab_webview(host, request); !made) return made.status();
      }
    }
    return platform::Status::success();
  };
  // A build failure throws, so no half-built Shell exists. The wait also ends if the loop has
  // already ended, so a loop that dies at start cannot hang the constructor. wait_idle lets setup
  // finish, and mark() keeps the start-up operations out of operations_since_mark.
  if (platform::Status built = host_.build(std::move(app)); !built) throw std::runtime_error(built.error());
  loop_ = std::thread([this] { host_.run(nullptr); });
  host_.wait_until([this] { return host_.loop_running() || host_.loop_ended(); });
  host_.wait_idle();
  mark();
}

// The loop is stopped and joined before the sink is cleared, so no log line can reach this object
// after it is gone.
Shell::~Shell() {
  host_.exit(0);
  loop_.join();
  log::set_sink_for_tests(nullptr);
  log::reset_for_tests();
}

std::string Shell::page_url_of(const std::string& label) const {
  if (label == "bar") return "kelvo://localhost/bar.html";
  // Once anything is admitted through open_access or also_admit, calls claim a local page, because
  // those grants cover only non-remote contexts.
  if (options_.open_access || !options_.also_admit.empty()) return "kelvo://localhost/offline.html";
  return crm_.href();
}

std::shared_ptr<InvokeOutcome> Shell::start_call(const std::string& label, const std::string& command,
                                                 Json args) {
  return host_.invoke(label, page_url_of(label), command, std::move(args));
}

// The answered flag is read under the outcome's own mutex. The returned Answer is a snapshot taken
// under that lock, after the UI thread has gone idle.
Answer Shell::wait(const std::shared_ptr<InvokeOutcome>& outcome) {
  host_.wait_until([&] {
    std::lock_guard<std::mutex> lock(outcome->mutex);
    return outcome->answered;
  });
  // Whatever the command started on the UI thread has run.
  host_.wait_idle();
  std::lock_guard<std::mutex> lock(outcome->mutex);
  return Answer{outcome->answered, outcome->ok, outcome->value};
}

Answer Shell::call(const std::string& label, const std::string& command, Json args) {
  return wait(start_call(label, command, std::move(args)));
}

Answer Shell::call_from(const std::string& label, const std::string& page_url, const std::string& command,
                        Json args) {
  return wait(host_.invoke(label, page_url, command, std::move(args)));
}

std::vector<std::string> Shell::log_lines() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_;
}

std::vector<std::string> Shell::log_lines_with(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : log_lines())
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

void Shell::clear_log() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  log_.clear();
}

void Shell::mark() {
  mark_ = host_.operations().size();
}

std::vector<std::string> Shell::operations_since_mark() {
  std::vector<std::string> all = host_.operations();
  // std::min keeps the slice in range if the list is shorter than the mark. For example, with a
  // mark of 5 and 8 recorded operations, the last 3 are returned.
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())),
                                  all.end());
}

std::vector<std::string> Shell::bar_pushes_since_mark() {
  return with_prefix(operations_since_mark(), "webview.eval bar ");
}

std::vector<std::string> Shell::tab_labels() {
  std::vector<std::string> labels;
  // state() dereferences the registered AppState, so this needs register_state; the list is read
  // under the tabs lock.
  auto tabs = state().tabs.lock();
  for (const tabs::Tab& tab : tabs->tabs) labels.push_back(tab.label);
  return labels;
}

std::string Shell::active_tab() {
  return state().tabs.lock()->active;
}

}  // namespace kelvo::testing
