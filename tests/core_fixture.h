// core_fixture.h: starts the whole program on the headless host the way a person would, and reads back
// its log lines, the host's operations and the files it touched.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "platform/headless/host.h"

namespace kelvo::testing {

// The log lines of the process, without their time stamps ("INFO kurulum tamamlandı").
class LogCapture {
 public:
  explicit LogCapture(platform::headless::ChangeSignal* signal = nullptr);
  ~LogCapture();
  std::vector<std::string> lines();
  bool contains(std::string_view line);
  void set_signal(platform::headless::ChangeSignal* signal);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

struct AppRun {
  explicit AppRun(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                  platform::headless::HeadlessOptions options = {});
  ~AppRun();
  // The CRM host resolves to 127.0.0.1 and accepts on the port.
  void make_reachable(const std::string& host, uint16_t port);
  // Starts run_app on its own thread (the UI thread) and waits until set-up is done or the loop ended.
  void start(app::StartupSeams seams = app::default_seams());
  int stop();
  bool wait_log(std::string_view line);
  std::vector<std::string> ops(std::string_view prefix = "");
  std::vector<std::string> files_read();
  std::filesystem::path roaming() const;  // the settings folder for the identifier
  std::filesystem::path local() const;
  // Saves a record of the main window that is not the default one (1000x700 at 40,30), shown or hidden,
  // as a run before this one would have left it.
  void write_window_state(bool visible) const;

  TempDir dir;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::unique_ptr<platform::headless::HeadlessHost> host;
  LogCapture log;
  std::thread ui;
  int code = -1;
  bool stopped = false;
};

inline constexpr const char* kIdentifier = "com.marelbrook.kelvo.desktop";

// The operations of a list that begin with any of the prefixes, in order.
std::vector<std::string> only(const std::vector<std::string>& ops,
                              std::initializer_list<std::string_view> prefixes);

}  // namespace kelvo::testing
