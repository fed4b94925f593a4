// host.cpp: what every host shares: component order, the ready and exit sequence, posting, the UI thread.
#include "platform/host.h"

#include <cstdio>

namespace kelvo::platform {

Status Host::build(App app) {
  // The first failing component ends the loop; those registered after it are not initialized. The
  // error is prefixed with the component's name and ": ".
  components_ = std::move(app.components);
  command_handler_ = std::move(app.command_handler);
  setup_ = std::move(app.setup);
  local_files_ = std::move(app.local_files);
  invoke_key_ = std::move(app.invoke_key);
  on_quit_signal_ = std::move(app.on_quit_signal);
  if (Status opened = open_window_system(); !opened) return opened;
  for (auto& component : components_) {
    Status status = component->initialize(*this);
    if (!status) return Status::failure(std::string(component->name()) + ": " + status.error());
  }
  return Status::success();
}

int Host::run(RunEventHandler on_run_event) {
  // Resets the per-run flags so run() can be called again; setting ui_thread_ first makes
  // call_on_ui run in place inside the loop.
  ui_thread_ = std::this_thread::get_id();
  stopping_ = false;
  exit_code_ = 0;
  fatal_ = false;
  cleaned_up_ = false;
  run_event_loop([this, &on_run_event] {
    if (setup_) {
      Status status = setup_(*this);
      if (!status) {
        std::fprintf(stderr, "kurulum başarısız: %s\n", status.error().c_str());
        // A failed setup skips on_run_event(Ready), and after the loop also skips the exit hooks
        // and Exit, returning 1.
        fatal_ = true;
        quit_loop();
        return;
      }
    }
    if (on_run_event) on_run_event(*this, RunEvent::Ready);
  });
  // Set once the loop has ended, so long work still running gives up.
  stopping_ = true;
  if (fatal_) {
    (void)wait_for_tasks(kTaskWaitBound);
    return 1;
  }
  exit_cleanup();
  if (on_run_event) on_run_event(*this, RunEvent::Exit);
  // The loop has ended, so a task's call to the UI thread fails at once and long work sees stopping();
  // a task stuck all the same does not keep the program from ending.
  (void)wait_for_tasks(kTaskWaitBound);
  return exit_code_;
}

Status Host::spawn_task(std::function<void()> body) {
  // The task keeps its own reference to the counter, so counting out works even if the host is
  // gone by then.
  std::shared_ptr<TaskCount> count = tasks_;
  {
    std::lock_guard<std::mutex> lock(count->mutex);
    // Counted before the thread starts, so a wait that begins meanwhile cannot miss the task.
    ++count->running;
  }
  Status started = threads().spawn({}, [count, body = std::move(body)]() mutable {
    {
      std::function<void()> task = std::move(body);
      task();
    }  // what the task holds goes before it counts itself out
    std::lock_guard<std::mutex> lock(count->mutex);
    --count->running;
    count->ended.notify_all();
  });
  // A thread that never started would never count itself out, so the count is taken back here.
  if (!started) {
    std::lock_guard<std::mutex> lock(count->mutex);
    --count->running;
    count->ended.notify_all();
  }
  return started;
}

bool Host::wait_for_tasks(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(tasks_->mutex);
  // Waits on the condition until no task runs or the bound passes; the predicate guards against
  // spurious wakeups.
  if (tasks_->ended.wait_for(lock, bound, [&] { return tasks_->running == 0; })) return true;
  std::fprintf(stderr, "çıkış: %d görev %lld ms içinde bitmedi, beklenmeden çıkılıyor\n", tasks_->running,
               static_cast<long long>(bound.count()));
  return false;
}

void Host::exit(int code) {
  // stopping_ is set at once from any thread; the code is stored on the UI thread. When the loop
  // has already ended the post fails and the code is dropped.
  stopping_ = true;
  post([this, code] {
    exit_code_ = code;
    quit_loop();
  });
}

void Host::exit_cleanup() {
  // run() and an installer hand-off may both call this; the flag makes the hooks run once per run.
  if (cleaned_up_) return;
  cleaned_up_ = true;
  for (auto& component : components_) component->on_exit(*this);
}

void Host::set_single_instance_release(std::function<void()> release) {
  std::lock_guard<std::mutex> lock(release_mutex_);
  release_single_instance_ = std::move(release);
}

void Host::release_single_instance() {
  std::function<void()> release;
  {
    std::lock_guard<std::mutex> lock(release_mutex_);
    // Swapped out under the lock and called outside it, so a second call finds nothing to release.
    release.swap(release_single_instance_);
  }
  if (release) release();
}

void Host::quit_signal(QuitSignal signal) {
  if (on_quit_signal_)
    on_quit_signal_(*this, signal);
  else
    exit(0);
}

void Host::last_window_closed() {
  // Unlike exit(), this quits the loop directly on the UI thread with code 0.
  exit_code_ = 0;
  quit_loop();
}

bool Host::post(std::function<void()> task) {
  return post_to_loop(std::move(task));
}

bool Host::on_ui_thread() const {
  return ui_thread_ == std::this_thread::get_id();
}

Status Host::run_on_ui(std::function<Status()> operation) {
  Result<Status> result = call_on_ui(std::move(operation));
  if (!result) return Status::failure(result.error());
  return *result;
}

Result<std::shared_ptr<Window>> Host::create_window(const WindowSpec& spec) {
  using Created = Result<std::shared_ptr<Window>>;
  Result<Created> outcome = call_on_ui([&]() -> Created {
    Created created = do_create_window(spec);
    if (created) {
      // Components see the new window on the UI thread before the caller gets it.
      for (auto& component : components_) component->on_window_created(*this, *created.value());
    }
    return created;
  });
  if (!outcome) return Created::failure(outcome.error());
  return *outcome;
}

}  // namespace kelvo::platform
