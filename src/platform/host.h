// host.h: the application host: components, the event loop on the UI thread, posting, the state registry
// and the services. A concrete host (headless, desktop) implements the protected primitives.
#pragma once
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/bridge.h"
#include "platform/result.h"
#include "platform/services.h"
#include "platform/toast.h"
#include "platform/tray.h"
#include "platform/webview.h"
#include "platform/window.h"

namespace kelvo::platform {

class Host;

enum class RunEvent { Ready, Exit };

// A request from outside the program to end it (the session logging out, Ctrl+C in a terminal).
enum class QuitSignal { Terminate, Interrupt };

// A platform component registered at start-up (single-instance guard, updater, window-state persistence,
// start-at-login switch). Initialized in registration order when the application is built; its exit hook
// runs in the same order when the event loop ends by an exit request or its last window closing.
class Component {
 public:
  virtual ~Component() = default;
  virtual std::string_view name() const = 0;
  // An error makes building the application fail.
  virtual Status initialize(Host& host) = 0;
  // Called on the UI thread right after a window was created.
  virtual void on_window_created(Host& /*host*/, Window& /*window*/) {}
  virtual void on_exit(Host& /*host*/) {}
};

// The start-at-login switch, registered at start-up with the arguments the login start passes. Each
// operation answers the system's error text when it fails.
class AutostartSwitch : public Component {
 public:
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// The answer to a request for a local page.
struct LocalResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;
};
// Serves a local page by its request path ("/bar.html").
using LocalFileServer = std::function<LocalResponse(std::string_view path)>;

// A second start of the program handed over its command line and current folder.
using SecondInstanceCallback =
    std::function<void(Host& host, std::vector<std::string> args, std::string cwd)>;

struct WindowStateSettings {
  std::string file_name = ".window-state.json";
  bool size = true, position = true, maximized = true, visible = true, decorations = true, fullscreen = true;
};
struct AutostartSettings {
  std::vector<std::string> launch_args;  // passed after the program's path
  std::string identifier;                // the bundle identifier (names the entry where a file holds it)
  std::string app_name;                  // the product name (shown by the desktop's start-up settings)
};

// What start-up hands the host before the event loop starts.
struct App {
  std::vector<std::unique_ptr<Component>> components;  // in registration order
  CommandHandler command_handler;                      // every page call
  std::function<Status(Host& host)> setup;             // runs once, on the UI thread, when the loop is ready
  LocalFileServer local_files;                         // the compiled-in local pages
  std::string invoke_key;  // the per-run key the host places in the bridge script of every page
  // A quit signal, on the UI thread while the loop runs; without one the loop exits with code 0.
  std::function<void(Host& host, QuitSignal signal)> on_quit_signal;
};

using RunEventHandler = std::function<void(Host& host, RunEvent event)>;

class Host {
 public:
  virtual ~Host() = default;
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // --- Platform components -------------------------------------------------------------------
  virtual std::unique_ptr<Component> make_single_instance_guard(
      std::string_view identifier, SecondInstanceCallback on_second_instance) = 0;
  virtual std::unique_ptr<Component> make_updater() = 0;
  virtual std::unique_ptr<Component> make_window_state(std::string_view identifier,
                                                       WindowStateSettings settings) = 0;
  virtual std::unique_ptr<AutostartSwitch> make_autostart(AutostartSettings settings) = 0;
  // The first registered component of the type, or nullptr (components live as long as the host).
  template <class C>
  C* find_component() const;

  // --- Building and running --------------------------------------------------------------------
  // Opens the window system (the host's own start), then initializes the components in registration
  // order; the first error is returned.
  Status build(App app);
  // Runs the event loop on the calling thread, which becomes the UI thread. When the loop is ready the
  // set-up step runs, then on_run_event(Ready). Returns the exit code: the code of exit(), 0 when the last
  // window closed (both after the components' exit hooks and on_run_event(Exit)), or 1 after a fatal
  // set-up error (reported on standard error; no exit hook runs). Either way it returns once every task
  // of spawn_task has ended, or when kTaskWaitBound has passed with some still running (said on standard
  // error): the caller then ends the process.
  int run(RunEventHandler on_run_event);
  // Asks the event loop to end with the code (any thread).
  void exit(int code);
  // True from the moment the program is ending (exit() asked, or the loop ended) until the next run():
  // long work (a download) asks it and gives up, so the exit does not wait for it.
  bool stopping() const { return stopping_.load(); }
  // How long run() waits for the tasks still running once the loop has ended.
  static constexpr std::chrono::milliseconds kTaskWaitBound{3000};
  // The components' exit hooks in registration order, once per run: run() calls it when the loop has
  // ended, a hand-off to an installer just before the installer starts (UI thread).
  void exit_cleanup();

  // --- The single-instance guard -----------------------------------------------------------------
  // The guard's early release, set by a guard that holds its names.
  void set_single_instance_release(std::function<void()> release);
  // Releases the guard's names now (the program's quit); later calls, and a host without a guard, do
  // nothing. The guard's exit hook releases them otherwise.
  void release_single_instance();

  // --- The UI thread -----------------------------------------------------------------------------
  // Queues the closure to run on the UI thread after those posted before it; false when the loop has ended.
  bool post(std::function<void()> task);
  bool on_ui_thread() const;
  // Runs the getter on the UI thread and waits for its value: in place on the UI thread, else posted.
  template <class F>
  auto call_on_ui(F&& getter) -> Result<std::invoke_result_t<F>>;
  // The same for an operation that answers a Status.
  Status run_on_ui(std::function<Status()> operation);

  // --- Tasks -------------------------------------------------------------------------------------------
  // Starts a short piece of work (a page command's task, a forwarded request) on a thread of threads().
  // run() waits for every task still running after the loop has ended, so no task outlives the host;
  // long-lived threads (layout, heartbeat, update) are started with threads() and end with the process.
  Status spawn_task(std::function<void()> body);

  // --- Windows and webviews ----------------------------------------------------------------------
  Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec);
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::shared_ptr<Webview> webview(std::string_view label) = 0;
  virtual LocalPageOrigin local_page_origin() const = 0;
  // The connected monitors' areas in physical pixels, virtual-screen coordinates (UI thread).
  virtual std::vector<PhysicalRect> monitors() = 0;
  // The command handler and the local pages given to build().
  const CommandHandler& command_handler() const { return command_handler_; }
  const LocalFileServer& local_files() const { return local_files_; }
  const std::string& invoke_key() const { return invoke_key_; }

  // --- Managed state: one value per type --------------------------------------------------------
  // Registers the value; a second value of the same type is discarded (false).
  template <class T>
  bool manage(std::shared_ptr<T> value);
  // The registered value, or nothing before registration.
  template <class T>
  std::shared_ptr<T> try_state() const;
  // The registered value, registered now as a new T when there is none; kept for the host's lifetime.
  template <class T>
  T& state_or_make();

  // The process's identity towards the desktop (toasts are attributed to it); the error is the system's text.
  virtual Status set_app_id(std::string_view identifier) = 0;

  // Pages of the origin ("https://host:port") have the notification permission before they ask, in every
  // view made from now on, so a page that asks at load, without the user's click, is granted. What becomes
  // of a notification is still each view's own handler's to decide.
  virtual void allow_notifications_from(const std::string& /*origin*/) {}

  // The program's one icon in the notification area; a host without one answers every operation with
  // an error.
  virtual Tray& tray() = 0;

  // --- Services ------------------------------------------------------------------------------------
  virtual Clock& clock() = 0;
  virtual Folders& folders() = 0;
  virtual Files& files() = 0;
  virtual Network& network() = 0;
  virtual Threads& threads() = 0;
  virtual Shell& shell() = 0;
  virtual Process& process() = 0;
  virtual PackageInstaller& package_installer() = 0;
  virtual Http& http() = 0;
  virtual CredentialStore& credentials() = 0;
  virtual Toasts& toasts() = 0;
  virtual Clipboard& clipboard() = 0;

 protected:
  // The host's connection to the window system, opened when the application is built (after start-up has
  // begun its log); the error says why there is none.
  virtual Status open_window_system() { return Status::success(); }
  // Runs the loop on the calling thread: calls on_ready once the loop runs, then runs posted closures in
  // order until quit_loop(). Returns when the loop has ended; later posts fail.
  virtual void run_event_loop(std::function<void()> on_ready) = 0;
  virtual bool post_to_loop(std::function<void()> task) = 0;
  virtual void quit_loop() = 0;
  virtual Result<std::shared_ptr<Window>> do_create_window(const WindowSpec& spec) = 0;
  // A concrete host calls this (on the UI thread) when its last window has closed.
  void last_window_closed();
  // A concrete host calls this (on the UI thread) when a quit signal arrived while the loop runs.
  void quit_signal(QuitSignal signal);

 private:
  std::vector<std::unique_ptr<Component>> components_;
  CommandHandler command_handler_;
  std::function<Status(Host&)> setup_;
  LocalFileServer local_files_;
  std::string invoke_key_;
  std::function<void(Host&, QuitSignal)> on_quit_signal_;
  std::mutex release_mutex_;
  std::function<void()> release_single_instance_;
  std::thread::id ui_thread_{};
  int exit_code_ = 0;
  bool fatal_ = false;
  bool cleaned_up_ = false;
  // The tasks still running; shared with each task's thread, which counts itself out as its last step.
  struct TaskCount {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
  };
  std::shared_ptr<TaskCount> tasks_ = std::make_shared<TaskCount>();
  std::atomic<bool> stopping_{false};
  // False when some task was still running at the bound (and says so on standard error).
  bool wait_for_tasks(std::chrono::milliseconds bound);
  mutable std::mutex registry_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> registry_;
};

template <class F>
auto Host::call_on_ui(F&& getter) -> Result<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (on_ui_thread()) return Result<R>(getter());
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> future = promise->get_future();
  bool posted = post([promise, fn = std::forward<F>(getter)]() mutable { promise->set_value(fn()); });
  if (!posted) return Result<R>::failure("event loop has ended");
  try {
    return Result<R>(future.get());
  } catch (const std::future_error&) {
    // The loop ended with the closure still queued.
    return Result<R>::failure("event loop has ended");
  }
}

template <class C>
C* Host::find_component() const {
  for (const std::unique_ptr<Component>& component : components_)
    if (auto* found = dynamic_cast<C*>(component.get())) return found;
  return nullptr;
}

template <class T>
bool Host::manage(std::shared_ptr<T> value) {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  return registry_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)))
      .second;
}

template <class T>
std::shared_ptr<T> Host::try_state() const {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  auto found = registry_.find(std::type_index(typeid(T)));
  if (found == registry_.end()) return nullptr;
  return std::static_pointer_cast<T>(found->second);
}

template <class T>
T& Host::state_or_make() {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  auto [found, added] = registry_.try_emplace(std::type_index(typeid(T)));
  if (added) found->second = std::make_shared<T>();
  return *static_cast<T*>(found->second.get());
}

}  // namespace kelvo::platform
