// commands_fixture.h: a running shell on the headless host for command tests: the main window, the bar,
// the start tabs and the registered state, with page calls going through the access check and the
// dispatcher exactly as start-up wires them.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appconfig/appconfig.h"
#include "appconfig/page_router.h"
#include "foundation/locks.h"
#include "platform/headless/host.h"
#include "shell/state.h"
#include "shell/tabs.h"

namespace kelvo::testing {

struct ShellOptions {
  bool test_mode = false;
  std::optional<std::string> crm;  // none: the built-in public CRM address
  // Admit every program command for every webview, so that the dispatcher's own caller checks are reached
  // (the access table refuses most wrong callers before them).
  bool open_access = false;
  // Further names the access table admits for every webview of a local page.
  std::vector<std::string> also_admit;
  bool register_state = true;
  bool bar = true;
  std::optional<std::filesystem::path> config_dir;
  // The start tabs in creation order (the first Main tab is made active).
  std::vector<tabs::Kind> tabs = {tabs::Kind::Main};
  std::string running_version = "0.9.1";  // the version the state is seeded with
  platform::headless::HeadlessOptions host_options;
};

// A page call's answer.
struct Answer {
  bool answered = false;
  bool ok = false;
  Json value;
  // The error text of a refused call (the rejected JSON string).
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class Shell {
 public:
  explicit Shell(ShellOptions options = {});
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  platform::headless::HeadlessHost& host() { return host_; }
  AppState& state() { return *get_app_state(host_); }
  const Url& crm() const { return crm_; }

  // The URL of the page in a webview: the bar's local page, else a page of the CRM address.
  std::string page_url_of(const std::string& label) const;
  // A page call from the webview, answered (waits for task commands).
  Answer call(const std::string& label, const std::string& command, Json args = Json::object());
  Answer call_from(const std::string& label, const std::string& page_url, const std::string& command,
                   Json args = Json::object());
  // The call without waiting; the raw outcome.
  std::shared_ptr<platform::headless::InvokeOutcome> start_call(const std::string& label,
                                                                const std::string& command, Json args);
  Answer wait(const std::shared_ptr<platform::headless::InvokeOutcome>& outcome);

  // Captured log lines (every level), and the ones containing the text.
  std::vector<std::string> log_lines();
  std::vector<std::string> log_lines_with(const std::string& text);
  void clear_log();

  // Operations recorded by the host since the last mark.
  void mark();
  std::vector<std::string> operations_since_mark();
  std::vector<std::string> bar_pushes_since_mark();

  // The tab list as it stands.
  std::vector<std::string> tab_labels();
  std::string active_tab();

 private:
  ShellOptions options_;
  platform::headless::HeadlessHost host_;
  Url crm_;
  std::unique_ptr<appconfig::AppContext> context_;
  appconfig::InvokeKey key_;
  appconfig::PageCommandRoutes routes_;
  std::thread loop_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::size_t mark_ = 0;
};

// Poisons the lock as a task does that fails while holding it.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("a task failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

// The labels of the operations that match a prefix.
std::vector<std::string> with_prefix(const std::vector<std::string>& operations, const std::string& prefix);

}  // namespace kelvo::testing
