// posix/single_instance.h: one running instance per user. The first instance holds a lock file and
// listens on a Unix socket, both in a folder only the user can enter; a later start that finds the lock
// held sends its hand-over message over the socket, waits until it was handled and ends.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/env.h"
#include "platform/host.h"

namespace kelvo::platform::posix {

// The guard's names, formed from the application identifier: the lock file ("-sim"), the private
// folder ("-sic") and the socket ("-siw").
struct InstanceNames {
  std::string lock, folder, socket;
};
InstanceNames instance_names(std::string_view identifier);

// The guard's folder: the folder name in XDG_RUNTIME_DIR when that is an absolute path, else the folder
// name followed by "-" and the user id in the system's temporary folder. Made with mode 0700 when
// missing; refused unless it is a real folder (not a link) of this user that no one else may enter.
Result<std::filesystem::path> instance_folder(const EnvLookup& env, std::string_view identifier);

// A first instance's hold on the names and its listening thread.
class InstanceGuard {
 public:
  // Gets every message (up to the bound of the hand-over message) on the guard's thread, and returns
  // once it has been handled; the sender waits until then. Senders are served side by side: each
  // one's whole message must arrive within a second of its connection, and a few are served at once
  // (a new one takes the place of the oldest), so no sender, idle or trickling, holds another back.
  using Receiver = std::function<void(std::string_view message)>;
  enum class Outcome { First, HandedOver, GaveUp, Alone };
  struct Acquired {
    Outcome outcome = Outcome::Alone;
    std::unique_ptr<InstanceGuard> guard;  // First only
    std::string error;                     // GaveUp and Alone: why
  };
  // Takes the lock in the folder. Free: this is the first instance and listens. Held: sends the
  // message to the holder and waits for its answer, trying again until `wait` has passed (HandedOver
  // once it was answered); a holder that cannot be reached in that time gives GaveUp, never a second
  // instance, and a holder that ends meanwhile leaves the lock to this start (First). Alone: the lock
  // itself could not be used.
  static Acquired acquire(const std::filesystem::path& folder, std::string_view identifier,
                          std::string_view message, Receiver receive, std::chrono::milliseconds wait);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  // Stops listening, removes the socket and lets the lock go (once; later calls do nothing).
  void release();

  struct Shared;  // the descriptors and the thread, shared with the listening thread

 private:
  explicit InstanceGuard(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The process's own command line (program path first), as the system keeps it.
std::vector<std::string> process_arguments();
// The current folder, or nothing when it cannot be determined.
std::optional<std::string> current_folder();

struct SingleInstanceSettings {
  std::string identifier;
  EnvLookup env;
  std::vector<std::string> args;  // this process's command line
  std::optional<std::string> cwd;
  // A start that handed its message over, or found the lock held and could not hand it over within the
  // wait (logged), ends here: the host's exit clean-up, exit code 0, no exit hook.
  std::function<void()> end_process;
  std::chrono::milliseconds wait{10000};
};
// The single-instance guard as a component: acquired when the application is built; every message
// received is read and given to the callback on the UI thread; released by the exit hook or earlier
// through Host::release_single_instance.
std::unique_ptr<Component> make_single_instance_component(SingleInstanceSettings settings,
                                                          SecondInstanceCallback on_second_instance);

}  // namespace kelvo::platform::posix
