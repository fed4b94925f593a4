// gtk/window_state.cpp: the window-state file (read at build, written at exit) and the restore and
// following of each window.
#include "platform/gtk/window_state.h"

#include <gtk/gtk.h>

#include <limits>
#include <mutex>

#include "platform/gtk/window.h"

namespace kelvo::platform::gtk {

namespace {

// Reads an integer member into T only when it fits T's range; a missing key, a non-integer (a
// float such as 800.0 included) or an out-of-range value leaves out untouched and returns false.
// Non-negative JSON integers take the unsigned branch and need only the upper check, while a
// negative one is compared with T's minimum, so -1 for a uint32_t width is refused.
template <class T>
bool read_integer(const Json& object, const char* key, T& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return false;
  if (found->is_number_unsigned()) {
    auto value = found->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(value);
    return true;
  }
  auto value = found->get<int64_t>();
  if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(value);
  return true;
}

bool read_bool(const Json& object, const char* key, bool& out) {
  auto found = object.find(key);
  // Only a JSON boolean counts: 0, 1 or "true" make the key, and so the record, invalid.
  if (found == object.end() || !found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

// True when the physical rectangle meets a connected monitor.
bool on_a_monitor(const WindowRecord& record) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Monitor geometry is in logical units, so it is scaled to physical pixels to compare with the
    // record, with a scale below 1 taken as 1; e.g. a 1920x1080 monitor at (1920, 0) with scale 2
    // spans x 3840 to 7680.
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    int64_t left = int64_t{area.x} * scale, top = int64_t{area.y} * scale;
    int64_t right = left + int64_t{area.width} * scale, bottom = top + int64_t{area.height} * scale;
    // Strict overlap: a window that only touches a monitor's edge does not count as on it.
    if (record.x < right && record.x + int64_t{record.width} > left && record.y < bottom &&
        record.y + int64_t{record.height} > top)
      return true;
  }
  return false;
}

// Loads the records at initialize, restores each window as it is created, follows its moves,
// resizes and close requests into records_, and writes every record back at exit. records_ is
// guarded by mutex_, and restoring_ makes follow return early while restore itself changes the
// window.
class WindowStateComponent final : public Component {
 public:
  WindowStateComponent(std::string identifier, WindowStateSettings settings)
      : identifier_(std::move(identifier)), settings_(std::move(settings)) {}
  std::string_view name() const override { return "window-state"; }

  // Without a roaming folder file_ stays empty and on_exit writes nothing; an unreadable file, or
  // text that parse_window_state refuses, leaves records_ empty.
  Status initialize(Host& host) override {
    std::optional<std::filesystem::path> folder = host.folders().roaming_data_dir(identifier_);
    if (!folder) return Status::success();
    file_ = *folder / settings_.file_name;
    Result<std::string> text = host.files().read(*file_, kMaxSettingsFileBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    if (text) records_ = parse_window_state(*text);
    return Status::success();
  }

  void on_window_created(Host&, Window& window) override {
    auto* ours = dynamic_cast<GtkHostWindow*>(&window);
    if (!ours) return;
    const std::string label = window.label();
    std::optional<WindowRecord> saved;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = records_.find(label);
      if (found != records_.end()) saved = record_from_json(found->second);
    }
    restoring_ = true;
    // A record equal to the default one counts as none: the window's present state is stored
    // instead, and the window is shown and then focused only if showing succeeded.
    if (saved && *saved != WindowRecord{}) {
      restore(*ours, *saved);
    } else {
      store(label, current(*ours, WindowRecord{}));
      if (window.show()) (void)window.focus();
    }
    restoring_ = false;
    // The handler captures this and a raw pointer to the window, so it relies on both staying
    // alive while the window raises events.
    ours->add_event_handler([this, label, ours](WindowEvent& event) { follow(label, *ours, event); });
    std::lock_guard<std::mutex> lock(mutex_);
    records_.emplace(label, record_to_json(WindowRecord{}));
  }

  // Works on a copy so mutex_ is not held while windows are queried and the file written. A record
  // is refreshed only when its window still exists and has a widget; records of other labels, such
  // as ones read for windows not created this run, are written as they were.
  void on_exit(Host& host) override {
    if (!file_) return;
    std::map<std::string, Json> records;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records = records_;
    }
    for (auto& [label, value] : records) {
      auto window = std::dynamic_pointer_cast<GtkHostWindow>(host.window(label));
      std::optional<WindowRecord> record = record_from_json(value);
      if (window && record && window->widget()) value = record_to_json(current(*window, *record));
    }
    // If the folder cannot be made the file is left as it was; a failed replace is ignored.
    if (!host.files().create_dirs(file_->parent_path())) return;
    (void)host.files().replace(*file_, window_state_text(records));
  }

 private:
  // Each step stops the restore when it fails, so later state is never applied over a partly
  // restored window. A maximized record is placed at prev_x, prev_y, because follow shifts x, y
  // there on every move, including the one maximizing makes; the position is skipped entirely when
  // the saved rectangle meets no monitor.
  void restore(GtkHostWindow& window, const WindowRecord& record) {
    if (!window.set_decorated(record.decorated)) return;
    if (on_a_monitor(record)) {
      PhysicalPosition at = record.maximized ? PhysicalPosition{record.prev_x, record.prev_y}
                                             : PhysicalPosition{record.x, record.y};
      if (!window.move_to(at)) return;
    }
    if (!window.set_inner_size({record.width, record.height})) return;
    if (record.maximized && !window.maximize()) return;
    if (!window.set_fullscreen(record.fullscreen)) return;
    if (record.visible && window.show()) (void)window.focus();
  }

  // The window's record as it is now, starting from the kept one.
  WindowRecord current(GtkHostWindow& window, WindowRecord record) {
    Result<bool> maximized = window.is_maximized();
    Result<bool> visible = window.is_visible();
    record.maximized = maximized && *maximized;
    record.visible = visible && *visible;
    record.fullscreen = window.fullscreen_now();
    record.decorated = window.decorated_now();
    if (!record.maximized && !window.minimized_now()) {
      Result<PhysicalSize> size = window.inner_size();
      if (size && size->width > 0 && size->height > 0) {
        record.width = size->width;
        record.height = size->height;
      }
      PhysicalPosition at = window.position_now();
      record.x = at.x;
      record.y = at.y;
    }
    return record;
  }

  void store(const std::string& label, const WindowRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_[label] = record_to_json(record);
  }

  void follow(const std::string& label, GtkHostWindow& window, WindowEvent& event) {
    // Labels without a record, and event kinds other than the three below, change nothing.
    if (restoring_) return;
    std::optional<WindowRecord> record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = records_.find(label);
      if (found != records_.end()) record = record_from_json(found->second);
    }
    if (!record) return;
    switch (event.kind) {
      case WindowEvent::Kind::Resized: {
        Result<bool> maximized = window.is_maximized();
        // While maximized or minimized the size is left alone, so the record keeps the last normal
        // size to restore.
        if ((maximized && *maximized) || window.minimized_now()) return;
        record->width = event.size.width;
        record->height = event.size.height;
        break;
      }
      case WindowEvent::Kind::Moved:
        if (window.minimized_now()) return;
        // E.g. a move from (100, 50) to (0, 0) leaves prev at (100, 50), which restore uses for a
        // maximized record.
        record->prev_x = record->x;
        record->prev_y = record->y;
        record->x = event.position.x;
        record->y = event.position.y;
        break;
      case WindowEvent::Kind::CloseRequested:
        *record = current(window, *record);
        break;
      default:
        return;
    }
    store(label, *record);
  }

  std::string identifier_;
  WindowStateSettings settings_;
  std::optional<std::filesystem::path> file_;
  std::mutex mutex_;
  std::map<std::string, Json> records_;
  bool restoring_ = false;  // UI thread only
};

}  // namespace

std::optional<WindowRecord> record_from_json(const Json& value) {
  // Exactly ten members, each with the right type and range: an extra or missing key makes the
  // whole record invalid.
  if (!value.is_object() || value.size() != 10) return std::nullopt;
  WindowRecord record;
  if (!read_integer(value, "width", record.width) || !read_integer(value, "height", record.height) ||
      !read_integer(value, "x", record.x) || !read_integer(value, "y", record.y) ||
      !read_integer(value, "prev_x", record.prev_x) || !read_integer(value, "prev_y", record.prev_y) ||
      !read_bool(value, "maximized", record.maximized) || !read_bool(value, "visible", record.visible) ||
      !read_bool(value, "decorated", record.decorated) || !read_bool(value, "fullscreen", record.fullscreen))
    return std::nullopt;
  return record;
}

Json record_to_json(const WindowRecord& record) {
  Json value = Json::object();
  value["width"] = record.width;
  value["height"] = record.height;
  value["x"] = record.x;
  value["y"] = record.y;
  value["prev_x"] = record.prev_x;
  value["prev_y"] = record.prev_y;
  value["maximized"] = record.maximized;
  value["visible"] = record.visible;
  value["decorated"] = record.decorated;
  value["fullscreen"] = record.fullscreen;
  return value;
}

std::map<std::string, Json> parse_window_state(std::string_view text) {
  // Parsing without exceptions yields a discarded value on bad text, which is not an object, so
  // the result is empty.
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return {};
  std::map<std::string, Json> records;
  for (auto& [label, value] : parsed.items()) {
    // One invalid record rejects the whole file, not just that entry.
    if (!record_from_json(value)) return {};
    records.emplace(label, value);
  }
  return records;
}

std::string window_state_text(const std::map<std::string, Json>& records) {
  Json object = Json::object();
  for (const auto& [label, value] : records) object[label] = value;
  return to_json_text_indented(object);
}

std::unique_ptr<Component> make_window_state_component(std::string identifier, WindowStateSettings settings) {
  return std::make_unique<WindowStateComponent>(std::move(identifier), std::move(settings));
}

}  // namespace kelvo::platform::gtk
