// system.h: the real operating-system services on a POSIX system (clock, folders, files, network, threads).
#pragma once
#include "foundation/env.h"
#include "platform/services.h"

namespace kelvo::platform::posix {

class SystemClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(Duration duration) override;
};

// Roaming data: XDG_CONFIG_HOME, else HOME/.config. Local data: XDG_DATA_HOME, else HOME/.local/share.
class SystemFolders final : public Folders {
 public:
  explicit SystemFolders(EnvLookup env) : env_(std::move(env)) {}
  std::optional<std::filesystem::path> roaming_data_dir(std::string_view identifier) override;
  std::optional<std::filesystem::path> local_data_dir(std::string_view identifier) override;

 private:
  std::optional<std::filesystem::path> base(const char* xdg_name, const char* home_suffix);
  EnvLookup env_;
};

class SystemFiles final : public Files {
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
};

// getaddrinfo and a non-blocking connect bounded by poll.
class SystemNetwork final : public Network {
 public:
  Result<std::vector<SocketAddress>> resolve(std::string_view host, uint16_t port) override;
  bool try_connect(const SocketAddress& address, std::chrono::milliseconds timeout) override;
};

// The answer of an installer hand-off here.
inline constexpr const char* kNoInstallerText =
    "an update is installed by the Windows installer, which this platform does not have";

// This system has no Windows installer: a hand-off is refused with a clear text. A restart replaces the
// process image with a fresh start of the program file at the path this process was started from (read
// when it is made), so a package that replaced the file starts its new version.
class SystemProcess final : public Process {
 public:
  SystemProcess();
  Status hand_off_to_installer(const InstallerLaunch& launch,
                               const std::function<void()>& before_exit) override;
  Status restart(const std::vector<std::string>& args) override;

 private:
  std::string program_;
};

// Detached POSIX threads with an explicit stack size.
class SystemThreads final : public Threads {
 public:
  Status spawn(const ThreadOptions& options, std::function<void()> body) override;
};

}  // namespace kelvo::platform::posix
