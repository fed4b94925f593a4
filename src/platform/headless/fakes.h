// headless/fakes.h: the fake services the headless host hands the core when a test injects none:
// a clock moved by the test, folders in a chosen place, files that record what was read and written,
// a scripted network, recording shell and process, installer, HTTP, credentials, toasts, clipboard, threads.
#pragma once
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/headless/change_signal.h"
#include "platform/posix/system.h"
#include "platform/services.h"
#include "platform/toast.h"

namespace kelvo::platform::headless {

// Time moves only when the test says so; sleepers wake when their time has come or the clock shuts down.
class FakeClock final : public Clock {
 public:
  // 2030-01-01T00:00:00Z.
  static constexpr std::chrono::system_clock::time_point kWallStart{std::chrono::seconds(1893456000)};
  explicit FakeClock(ChangeSignal* signal = nullptr) : signal_(signal) {}
  TimePoint now() override;
  // kWallStart when the clock was made, moved on with it.
  std::chrono::system_clock::time_point wall_now() override;
  void sleep_for(Duration duration) override;
  void advance(Duration duration);
  int sleepers();
  // The threads asleep in a sleep of exactly this length, and how many such sleeps have begun since the
  // clock was made: a test tells one sleeping thread from the others by the length of its sleeps.
  int sleepers(Duration duration);
  unsigned long long sleeps_begun(Duration duration);
  void shut_down();
  void set_signal(ChangeSignal* signal) { signal_ = signal; }

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  static constexpr TimePoint kStart = TimePoint(std::chrono::hours(1000));
  TimePoint now_ = kStart;
  int sleepers_ = 0;
  std::map<Duration, int> sleepers_by_length_;
  std::map<Duration, unsigned long long> begun_by_length_;
  bool shut_down_ = false;
  ChangeSignal* signal_;
};

// The two per-user folders under chosen roots (nothing when a root is absent).
class FakeFolders final : public Folders {
 public:
  std::optional<std::filesystem::path> roaming_root;
  std::optional<std::filesystem::path> local_root;
  std::optional<std::filesystem::path> roaming_data_dir(std::string_view identifier) override;
  std::optional<std::filesystem::path> local_data_dir(std::string_view identifier) override;
};

// The real file system, with every call recorded ("read <path>", "replace <path>", "mkdir <path>",
// "replace private <path>", "make private <path>", "remove <path>").
class RecordingFiles final : public Files {
 public:
  using Files::read;
  Result<std::string> read(const std::filesystem::path& path, std::size_t max_bytes) override;
  Status replace(const std::filesystem::path& path, std::string_view content) override;
  Status create_dirs(const std::filesystem::path& path) override;
  Status replace_private(const std::filesystem::path& path, std::string_view content) override;
  Result<bool> make_private(const std::filesystem::path& path) override;
  Status remove(const std::filesystem::path& path) override;
  std::vector<RemovedFile> remove_stale_temporaries(const std::filesystem::path& folder,
                                                    std::chrono::seconds min_age) override;
  std::vector<std::string> calls();

 private:
  void record(std::string call);
  posix::SystemFiles files_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A scripted resolver and connector: names resolve to what the test says, addresses connect when listed.
class FakeNetwork final : public Network {
 public:
  void add_host(std::string host, std::vector<std::string> ips);
  void fail_host(std::string host, std::string error);
  void set_reachable(std::string ip, uint16_t port);
  Result<std::vector<SocketAddress>> resolve(std::string_view host, uint16_t port) override;
  bool try_connect(const SocketAddress& address, std::chrono::milliseconds timeout) override;
  // "resolve <host>:<port>", "connect <ip>:<port> <ms>ms"
  std::vector<std::string> calls();

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> hosts_;
  std::map<std::string, std::string> failures_;
  std::set<std::string> reachable_;
  std::vector<std::string> calls_;
};

// Records every address handed to the system; answers the configured error, if any.
class RecordingShell final : public Shell {
 public:
  Status open_url(const std::string& url) override;
  // Recorded as "reveal <path>"; a file that does not exist gives the system's error and is not recorded.
  Status reveal_file(const std::filesystem::path& path) override;
  void fail_with(std::optional<std::string> error);
  std::vector<std::string> opened();

 private:
  std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::string> opened_;
};

// Records every installer hand-off and restart. Answers the configured error, or success: a real host
// does not return from either, so success stands for "the process would have ended here".
class RecordingProcess final : public Process {
 public:
  Status hand_off_to_installer(const InstallerLaunch& launch,
                               const std::function<void()>& before_exit) override;
  Status restart(const std::vector<std::string>& args) override;
  void fail_hand_off_with(std::optional<std::string> error);
  // "installer <file> <parameters>", "restart <args joined by spaces>"
  std::vector<std::string> calls();

 private:
  std::mutex mutex_;
  std::optional<std::string> hand_off_error_;
  std::vector<std::string> calls_;
};

// The desktop's package installer: records every package it is handed with the file's bytes as they were
// then, and answers the outcome the test set (installed, unless told otherwise). The keep folder is the
// fake folders' roaming data folder of the name "Downloads".
class FakePackageInstaller final : public PackageInstaller {
 public:
  explicit FakePackageInstaller(Folders* folders) : folders_(folders) {}
  PackageInstall install(const std::filesystem::path& package, const std::function<bool()>& stop) override;
  std::filesystem::path keep_folder() override;
  void answer(PackageInstall outcome);
  // Holds every install until stop answers true (as an installer waiting for the person would).
  void hold_until_stopped(bool hold);
  struct Handed {
    std::filesystem::path path;
    std::string bytes;
  };
  std::vector<Handed> handed();

 private:
  Folders* folders_;
  std::mutex mutex_;
  PackageInstall answer_{PackageInstall::Outcome::Installed, ""};
  bool hold_ = false;
  std::vector<Handed> handed_;
};

// An in-memory credential store that records its calls ("read <service> <user>", "write <service> <user>",
// "remove <service> <user>") and fails the operations a test names with the text it gives.
class FakeCredentialStore final : public CredentialStore {
 public:
  Result<std::string> read(const CredentialEntry& entry) override;
  Status write(const CredentialEntry& entry, std::string_view secret) override;
  Status remove(const CredentialEntry& entry) override;
  void put(const std::string& service, const std::string& user, std::string secret);
  // "read", "write" or "remove"; nothing: the operation works again.
  void fail(const std::string& operation, std::optional<std::string> error);
  std::optional<std::string> secret(const std::string& service, const std::string& user);
  std::optional<std::string> label(const std::string& service, const std::string& user);
  std::vector<std::string> calls();

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>
      entries_;  // label, secret
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
};

// Records every request and answers it with the test's responder; without one every request fails.
class FakeHttp final : public Http {
 public:
  using Responder = std::function<Result<HttpResponse>(const HttpRequest& request)>;
  Result<HttpResponse> send(const HttpRequest& request) override;
  void set_responder(Responder responder);
  std::vector<HttpRequest> requests();

 private:
  std::mutex mutex_;
  Responder responder_;
  std::vector<HttpRequest> requests_;
};

// Toasts as the desktop would get them. A test reads what was shown, activates a toast (its handler runs
// on the test's thread), makes showing fail, or holds the desktop's answers and gives them later.
class FakeToasts final : public Toasts {
 public:
  explicit FakeToasts(ChangeSignal* signal = nullptr) : signal_(signal) {}
  Result<std::unique_ptr<Toast>> make(std::string_view app_id) override;
  struct Shown {
    std::string app_id, title, line, document;
    bool activatable = false;
  };
  std::vector<Shown> shown();
  // Activates the toast shown at the index; false when there is none or it has no handler.
  bool activate(std::size_t index);
  // Every later show fails with the error (none: shows succeed again).
  void fail_with(std::optional<std::string> error);
  // Later shows wait for answer_held(), which answers them on the test's thread (false: none was held).
  void hold_answers();
  bool answer_held();
  void set_signal(ChangeSignal* signal) { signal_ = signal; }

 private:
  class FakeToast;
  std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<Shown> shown_;
  std::vector<std::function<void()>> handlers_;
  bool holding_ = false;
  std::vector<std::function<void()>> held_;
  ChangeSignal* signal_;
};

// A clipboard that holds the PNG image a test puts there (none at first). Reads are answered at once, or,
// while the test holds them, when it lets them go (on its own thread).
class FakeClipboard final : public Clipboard {
 public:
  using Done = std::function<void(std::shared_ptr<const std::string> png)>;
  void read_png(std::size_t max_bytes, Done done) override;
  void set_png(std::optional<std::string> png);
  int reads();
  void hold();
  void let_go();

 private:
  std::shared_ptr<const std::string> answer(std::size_t max_bytes);
  std::mutex mutex_;
  std::optional<std::string> png_;
  int reads_ = 0;
  bool holding_ = false;
  std::vector<std::pair<std::size_t, Done>> held_;
};

// Real threads, counted, so the host can wait for every one of them when it ends.
class CountedThreads final : public Threads {
 public:
  explicit CountedThreads(ChangeSignal* signal = nullptr) : signal_(signal) {}
  ~CountedThreads() override;
  Status spawn(const ThreadOptions& options, std::function<void()> body) override;
  struct Started {
    std::string name;
    std::size_t stack_size;
  };
  std::vector<Started> started();
  int running();
  // Waits until every started thread has ended.
  bool wait_all_ended(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  void set_signal(ChangeSignal* signal) { signal_ = signal; }

 private:
  posix::SystemThreads threads_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<Started> started_;
  int running_ = 0;
  ChangeSignal* signal_;
};

}  // namespace kelvo::platform::headless
