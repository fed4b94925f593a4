// headless/components.cpp: the headless host's recorded components and its start-at-login switch.
#include "platform/headless/components.h"

#include "platform/window_state.h"

namespace kelvo::platform::headless {

namespace {

// Records each start and exit under its own name, then runs the matching hook, so a test's hook
// always finds its record line already written.
class RecordedComponent final : public Component {
 public:
  RecordedComponent(Recording& recording, std::string name, std::string details, ComponentHooks hooks)
      : recording_(recording),
        name_(std::move(name)),
        details_(std::move(details)),
        hooks_(std::move(hooks)) {}
  std::string_view name() const override { return name_; }
  // The details are appended after one space only when they are non-empty: name "tray" with
  // details "icon=a" records "component.initialize tray icon=a", and with empty details just
  // "component.initialize tray". Initialization here always succeeds.
  Status initialize(Host&) override {
    recording_.record("component.initialize " + name_ + (details_.empty() ? "" : " " + details_));
    if (hooks_.on_initialize) hooks_.on_initialize();
    return Status::success();
  }
  void on_exit(Host&) override {
    recording_.record("component.exit " + name_);
    if (hooks_.on_exit) hooks_.on_exit();
  }

 private:
  Recording& recording_;
  std::string name_;
  std::string details_;
  ComponentHooks hooks_;
};

// A shared component with its initialization and exit hook recorded before its own.
class RecordedWrapper final : public Component {
 public:
  // Owns the inner component and takes its name from it, so records and lookups use the inner
  // component's own name.
  RecordedWrapper(Recording& recording, std::string details, std::unique_ptr<Component> inner)
      : recording_(recording), details_(std::move(details)), inner_(std::move(inner)) {}
  std::string_view name() const override { return inner_->name(); }
  Status initialize(Host& host) override {
    // The wrapper's line is written before the inner component starts, so it comes before anything
    // the inner component records, and the inner status is passed back as it is.
    recording_.record("component.initialize " + std::string(name()) + " " + details_);
    return inner_->initialize(host);
  }
  // Window creation is forwarded without a record line, so only start and exit show in the
  // recording.
  void on_window_created(Host& host, Window& window) override { inner_->on_window_created(host, window); }
  void on_exit(Host& host) override {
    recording_.record("component.exit " + std::string(name()));
    inner_->on_exit(host);
  }

 private:
  Recording& recording_;
  std::string details_;
  std::unique_ptr<Component> inner_;
};

// Records its start with the joined launch arguments, and reads or changes the shared
// AutostartEntry for each query or change.
class RecordedAutostart final : public AutostartSwitch {
 public:
  RecordedAutostart(Recording& recording, AutostartEntry& entry, std::string args)
      : recording_(recording), entry_(entry), args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  Status initialize(Host&) override {
    recording_.record("component.initialize autostart args=" + args_);
    return Status::success();
  }
  void on_exit(Host&) override { recording_.record("component.exit autostart"); }
  // A failure set for "autostart.is_enabled" is answered before the entry is read; otherwise the
  // entry's state at this moment is returned.
  Result<bool> is_enabled() override {
    if (recording_.fails("autostart.is_enabled")) return Result<bool>::failure("is_enabled failed");
    return entry_.enabled();
  }
  Status enable() override { return change("enable", true); }
  Status disable() override { return change("disable", false); }

 private:
  // Shared by enable and disable, with the failure check first, so a failing change neither
  // records a line nor touches the entry. Enabling records the arguments, as in "autostart.enable
  // args=--hidden --tray"; disabling records just "autostart.disable".
  Status change(const std::string& name, bool enabled) {
    if (recording_.fails("autostart." + name)) return Status::failure(name + " failed");
    recording_.record("autostart." + name + (enabled ? " args=" + args_ : ""));
    entry_.set_enabled(enabled);
    return Status::success();
  }

  Recording& recording_;
  AutostartEntry& entry_;
  std::string args_;
};

}  // namespace

std::unique_ptr<Component> make_recorded_component(Recording& recording, std::string name,
                                                   std::string details, ComponentHooks hooks) {
  return std::make_unique<RecordedComponent>(recording, std::move(name), std::move(details),
                                             std::move(hooks));
}

std::unique_ptr<Component> make_recorded_window_state(Recording& recording, std::string_view identifier,
                                                      WindowStateSettings settings) {
  // The details are built from settings.file_name here, before the settings are moved into the
  // window-state component on the next line.
  std::string details = "identifier=" + std::string(identifier) + " file=" + settings.file_name;
  return std::make_unique<RecordedWrapper>(
      recording, std::move(details),
      make_window_state_component(std::string(identifier), std::move(settings)));
}

// The mutex lets the switch on one thread and a test changing the entry "by hand" on another read
// and write it without a race.
bool AutostartEntry::enabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void AutostartEntry::set_enabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

std::unique_ptr<AutostartSwitch> make_recorded_autostart(Recording& recording, AutostartEntry& entry,
                                                         AutostartSettings settings) {
  std::string args;
  // Joins the launch arguments with single spaces and no leading space: {"--hidden", "--tray"}
  // becomes "--hidden --tray", and no arguments give an empty string.
  for (const std::string& arg : settings.launch_args) args += (args.empty() ? "" : " ") + arg;
  return std::make_unique<RecordedAutostart>(recording, entry, std::move(args));
}

}  // namespace kelvo::platform::headless
