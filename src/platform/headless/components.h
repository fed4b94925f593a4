// headless/components.h: the platform components the headless host makes, each recording its start and exit.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/headless/recording.h"
#include "platform/host.h"

namespace kelvo::platform::headless {

// What a recorded component does besides recording.
struct ComponentHooks {
  std::function<void()> on_initialize;  // after "component.initialize"
  std::function<void()> on_exit;        // after "component.exit"
};

// A component that records "component.initialize <name>[ <details>]" and "component.exit <name>".
std::unique_ptr<Component> make_recorded_component(Recording& recording, std::string name,
                                                   std::string details, ComponentHooks hooks = {});

// The shared window-state component over the host's files and windows, with its start and exit recorded.
std::unique_ptr<Component> make_recorded_window_state(Recording& recording, std::string_view identifier,
                                                      WindowStateSettings settings);

// The start-at-login entry as the system keeps it: enabled or not (false at first), changed by the
// switch or by a test "by hand".
class AutostartEntry {
 public:
  bool enabled();
  void set_enabled(bool enabled);

 private:
  std::mutex mutex_;
  bool enabled_ = false;
};

// The start-at-login switch over the entry; "autostart.is_enabled", "autostart.enable" and
// "autostart.disable" fail when a test says so.
std::unique_ptr<AutostartSwitch> make_recorded_autostart(Recording& recording, AutostartEntry& entry,
                                                         AutostartSettings settings);

}  // namespace kelvo::platform::headless
