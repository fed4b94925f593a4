// services.h: the operating-system services the core uses, each injectable so tests never wait or go out.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kelvo::platform {

// Monotonic time and sleeps. Every thread of the core that waits for time waits here.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // The calendar time, for what is compared across runs; it may jump as the system's clock is set.
  virtual std::chrono::system_clock::time_point wall_now() { return std::chrono::system_clock::now(); }
  // Returns after the duration has passed on this clock (a test clock: when the test moves it on,
  // or when the clock is shut down with its host).
  virtual void sleep_for(Duration duration) = 0;
};

// The per-user folders for an application identifier (not created here).
class Folders {
 public:
  virtual ~Folders() = default;
  // The roaming application-data folder followed by the identifier; nothing when it cannot be resolved.
  virtual std::optional<std::filesystem::path> roaming_data_dir(std::string_view identifier) = 0;
  // The local application-data folder followed by the identifier; nothing when it cannot be resolved.
  virtual std::optional<std::filesystem::path> local_data_dir(std::string_view identifier) = 0;
};

// Small settings files. Every file is replaced whole (a temporary file in the same folder, then a rename).
// The settings files the program keeps hold a few hundred bytes; one larger than this is taken as
// unreadable and never read, so a damaged or planted file cannot stall the start.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

class Files {
 public:
  virtual ~Files() = default;
  // The whole file as bytes; an error when it is missing or cannot be read, or when it holds more than
  // max_bytes (refused before its content is read).
  virtual Result<std::string> read(const std::filesystem::path& path, std::size_t max_bytes) = 0;
  Result<std::string> read(const std::filesystem::path& path) { return read(path, SIZE_MAX); }
  virtual Status replace(const std::filesystem::path& path, std::string_view content) = 0;
  // Creates the folder with every missing parent.
  virtual Status create_dirs(const std::filesystem::path& path) = 0;
  // A file for its owner's eyes only: written as replace() does, with mode 0600, so a file that had
  // wider permissions is tightened; the folder is made (mode 0700) or tightened to its owner alone.
  virtual Status replace_private(const std::filesystem::path& path, std::string_view content) = 0;
  // Narrows a file of this user that others may read or write to mode 0600 (a link is not followed);
  // true when its mode was changed, false when it was private already. An error when it is missing or
  // cannot be changed.
  virtual Result<bool> make_private(const std::filesystem::path& path) = 0;
  // Removes the file; an error when it is missing or cannot be removed.
  virtual Status remove(const std::filesystem::path& path) = 0;
  // Removes the temporary files that replace() and replace_private() leave in the folder (not below it)
  // when a save is cut short, those of this user not written to for at least min_age: younger ones may
  // belong to a save still running. Each file removed or failed, with its outcome; a folder that cannot
  // be listed is one failed entry, a missing one none.
  struct RemovedFile {
    std::filesystem::path path;
    Status removed;
  };
  virtual std::vector<RemovedFile> remove_stale_temporaries(const std::filesystem::path& folder,
                                                            std::chrono::seconds min_age) = 0;
};

// One address the resolver found, in the resolver's order.
struct SocketAddress {
  std::string ip;  // numeric text ("127.0.0.1", "::1")
  uint16_t port = 0;
};

// DNS resolution and TCP connect with a time-out.
class Network {
 public:
  virtual ~Network() = default;
  // The addresses of host and port, or the resolver's error text.
  virtual Result<std::vector<SocketAddress>> resolve(std::string_view host, uint16_t port) = 0;
  // Opens a TCP connection within the time-out and closes it at once; true when it connected.
  virtual bool try_connect(const SocketAddress& address, std::chrono::milliseconds timeout) = 0;
};

// Threads the core starts. They are never joined by the core; a host may wait for them when it ends.
struct ThreadOptions {
  std::string name;            // for diagnostics only; may be empty
  std::size_t stack_size = 0;  // 0: the platform's default
};
class Threads {
 public:
  virtual ~Threads() = default;
  // Starts the body on a new thread; the error is the system's text when the thread cannot be made.
  virtual Status spawn(const ThreadOptions& options, std::function<void()> body) = 0;
};

// The system shell.
class Shell {
 public:
  virtual ~Shell() = default;
  // Opens the address with the system's default handler; the error is the opener's text.
  virtual Status open_url(const std::string& url) = 0;
  // Opens the folder holding the file with the file selected; the error is the system's text (a missing
  // file is an error and opens nothing).
  virtual Status reveal_file(const std::filesystem::path& path) = 0;
};

// An installer to start: the file the system's shell opens (its "open" verb, shown normally) and the
// command line that follows the file.
struct InstallerLaunch {
  std::filesystem::path file;
  std::string parameters;
};

// Handing this process over to another program.
class Process {
 public:
  virtual ~Process() = default;
  // Runs before_exit, starts the installer and ends this process with exit code 0. Returns only when the
  // installer cannot be started here; before_exit has then not run, and the error says why.
  virtual Status hand_off_to_installer(const InstallerLaunch& launch,
                                       const std::function<void()>& before_exit) = 0;
  // Starts the program again with the arguments (its path first) and ends this process; returns only
  // when it cannot. The program file started is the one at the path this process was started from, so
  // a package that replaced it starts its new version.
  virtual Status restart(const std::vector<std::string>& args) = 0;
};

// What the desktop's package installer made of a package it was handed.
struct PackageInstall {
  // NotAuthorized: the system refused the authorization; Unresolvable: the package's dependencies cannot
  // be met from the system's repositories; Failed: any other failure.
  enum class Outcome { Installed, NoInstaller, NotAuthorized, Unresolvable, Failed };
  Outcome outcome = Outcome::Failed;
  std::string detail;  // the installer's own text, or why no installer answered; empty when installed
};

// The desktop's installer of system packages, the one its software centre uses. The system asks the
// person for the authorization an install needs; the program asks for nothing itself.
class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // Hands the package file over and waits for its outcome. Gives up waiting (Failed) once stop answers
  // true, which is asked a few times a second.
  virtual PackageInstall install(const std::filesystem::path& package, const std::function<bool()>& stop) = 0;
  // Where a package that was not installed is kept for the person to find: their download folder.
  virtual std::filesystem::path keep_folder() = 0;
};

// One entry of the desktop's credential store: a secret text under a service and a user.
struct CredentialEntry {
  std::string service;
  std::string user;
  std::string label;  // what the store shows the person
};

// The desktop's credential store. Every failure carries the store's own text; a missing entry is a
// failure of read and remove.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::string> read(const CredentialEntry& entry) = 0;
  // Replaces the entry's secret, making the entry when there is none.
  virtual Status write(const CredentialEntry& entry, std::string_view secret) = 0;
  virtual Status remove(const CredentialEntry& entry) = 0;
};

// The desktop's clipboard, for the image of a paste that the engine does not hand to the page.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Asks for the clipboard's PNG image without waiting for it: done runs once, on the UI thread, with the
  // image's bytes, or with nothing when the clipboard holds no PNG image of at most max_bytes (or a read is
  // refused because too many are waiting already).
  virtual void read_png(std::size_t max_bytes,
                        std::function<void(std::shared_ptr<const std::string> png)> done) = 0;
};

// Where an HTTPS client takes the certificates it trusts.
struct HttpTrust {
  // PEM text of the root certificates to trust, instead of the system's store; empty: the system's store.
  std::string pem_roots;
};

// One HTTP request. Every limit is 0 when it does not apply.
struct HttpRequest {
  std::string method = "GET";  // "GET", "DELETE", ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value; sent in this order
  std::string user_agent;                                    // empty: none sent
  std::chrono::milliseconds total_timeout{0};                // the whole request, connect included
  std::chrono::milliseconds stall_timeout{0};                // no byte received for this long
  std::size_t max_body = 0;                                  // a longer body fails the request
  int max_redirects = 0;  // redirects followed, to https addresses only; 0: a redirect is the answer
  HttpTrust trust;
  // Asked while the transfer runs (at least once a second, also while nothing arrives): true ends it
  // with kHttpCancelledText. Empty: never cancelled.
  std::function<bool()> cancelled;
};

inline constexpr const char* kHttpCancelledText = "the transfer was cancelled";

struct HttpResponse {
  long status = 0;
  std::string body;
};

// An HTTP(S) client. The error is the transfer's own text (time-out, refused, certificate, too large).
// A request whose method, address or headers hold a control character is refused before anything is sent.
class Http {
 public:
  virtual ~Http() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace kelvo::platform
