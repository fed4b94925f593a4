// core_fixture.cpp: the program started on the headless host for the core tests.
#include "core_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "foundation/log.h"

namespace kelvo::testing {

// The log sink's lambda holds this by `shared_ptr`, so the lines and the signal pointer stay valid
// for as long as the sink keeps that lambda, even after the `LogCapture` is gone.
struct LogCapture::Shared {
  std::mutex mutex;
  std::vector<std::string> lines;
  platform::headless::ChangeSignal* signal = nullptr;
};

LogCapture::LogCapture(platform::headless::ChangeSignal* signal) : shared_(std::make_shared<Shared>()) {
  shared_->signal = signal;
  // Each line loses one trailing newline, then everything up to and including the first space,
  // then any leading spaces. For example, "t0  INFO ready\n" becomes "INFO ready". A line with no
  // space is kept whole.
  log::set_sink_for_tests([shared = shared_](std::string_view line) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t space = text.find(' ');
    text = space == std::string::npos ? text : text.substr(space + 1);
    text.erase(0, text.find_first_not_of(' '));
    // The signal is copied under the lock but notified after the lock is released, so `notify`
    // never runs while this mutex is held.
    platform::headless::ChangeSignal* signal;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->lines.push_back(std::move(text));
      signal = shared->signal;
    }
    if (signal) signal->notify();
  });
}

LogCapture::~LogCapture() {
  log::set_sink_for_tests(nullptr);
}

void LogCapture::set_signal(platform::headless::ChangeSignal* signal) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->signal = signal;
}

// Returns a copy, so callers iterate without holding the lock while the sink goes on appending.
std::vector<std::string> LogCapture::lines() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->lines;
}

// Compares whole lines only, so "INFO x" does not match a line "INFO xy".
bool LogCapture::contains(std::string_view line) {
  for (const std::string& l : lines())
    if (l == line) return true;
  return false;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-core-XXXXXX").string();
  // `mkdtemp` replaces the XXXXXX in `pattern`'s own buffer, so `pattern` names the made folder
  // afterwards. A failure is only recorded by `EXPECT_NE`, and `path` is still set.
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The `error_code` overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ignored);
}

AppRun::AppRun(std::vector<std::string> a, std::map<std::string, std::string> e,
               platform::headless::HeadlessOptions options)
    : args(std::move(a)), env(std::move(e)) {
  // The log level is debug unless the caller's env already sets KELVO_LOG.
  if (!env.count("KELVO_LOG")) env["KELVO_LOG"] = "debug";
  host = std::make_unique<platform::headless::HeadlessHost>(std::move(options));
  // Both fake user folders lie inside the temporary folder, which is what `roaming()` and
  // `local()` build on.
  host->fake_folders()->roaming_root = dir.path / "roaming";
  host->fake_folders()->local_root = dir.path / "local";
  // `log` was built with no signal. Wiring it to the host's signal lets each new log line wake
  // `wait_until`.
  log.set_signal(&host->signal());
}

// The thread is stopped and joined before anything else goes. The signal pointer into the host is
// cleared before `host.reset()`, because the sink can still fire after that.
AppRun::~AppRun() {
  if (ui.joinable()) stop();
  log.set_signal(nullptr);
  host.reset();
}

void AppRun::make_reachable(const std::string& name, uint16_t port) {
  host->fake_network()->add_host(name, {"127.0.0.1"});
  host->fake_network()->set_reachable("127.0.0.1", port);
}

void AppRun::start(app::StartupSeams seams) {
  // The env map is copied into the lookup, so the running program never reads this object's `env`
  // member.
  EnvLookup lookup = [vars = env](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  // `run_app` runs on `ui` and its result lands in `code`, which `stop()` returns after the join.
  ui = std::thread([this, lookup, seams] { code = app::run_app(*host, args, lookup, seams); });
  // Waits for the set-up line, or for the loop to end when start-up quits early. Because this is
  // an EXPECT, a failed start still lets the test reach `stop()`.
  EXPECT_TRUE(
      host->wait_until([&] { return log.contains("INFO kurulum tamamlandı") || host->loop_ended(); }));
}

int AppRun::stop() {
  // `stopped` makes later calls return the stored code without asking the host to exit or joining
  // again.
  if (!stopped) {
    host->exit(0);
    ui.join();
    stopped = true;
  }
  return code;
}

bool AppRun::wait_log(std::string_view line) {
  return host->wait_until([&] { return log.contains(line); });
}

std::vector<std::string> AppRun::ops(std::string_view prefix) {
  return host->operations_starting(prefix);
}

std::vector<std::string> AppRun::files_read() {
  std::vector<std::string> read;
  for (const std::string& call : host->recording_files()->calls())
    if (call.starts_with("read ")) read.push_back(call.substr(5));
  return read;
}

std::filesystem::path AppRun::roaming() const {
  return dir.path / "roaming" / kIdentifier;
}
std::filesystem::path AppRun::local() const {
  return dir.path / "local" / kIdentifier;
}

// The outer loop keeps the order of `ops`, and `break` stops an op from being kept twice when
// several prefixes match it.
std::vector<std::string> only(const std::vector<std::string>& ops,
                              std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> kept;
  for (const std::string& op : ops)
    for (std::string_view prefix : prefixes)
      if (op.starts_with(prefix)) {
        kept.push_back(op);
        break;
      }
  return kept;
}

void AppRun::write_window_state(bool visible) const {
  std::filesystem::create_directories(roaming());
  // Binary mode writes the text byte for byte. Only the visible flag differs between the two
  // forms.
  std::ofstream(roaming() / ".window-state.json", std::ios::binary)
      << R"({"main":{"width":1000,"height":700,"x":40,"y":30,"prev_x":0,"prev_y":0,"maximized":false,)"
      << R"("visible":)" << (visible ? "true" : "false") << R"(,"decorated":false,"fullscreen":false}})";
}

}  // namespace kelvo::testing
