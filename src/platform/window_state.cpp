// window_state.cpp: the window-state file (read at build, written at exit) and the restore and
// following of each window.
#include "platform/window_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>

#include "foundation/log.h"

namespace kelvo::platform {

namespace {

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
  if (found == object.end() || !found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

bool is_empty_object(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_object() && parsed.empty();
}

bool flag(const Result<bool>& value) {
  return value && *value;
}

// The window's scale factor now; 0 when it cannot be told.
double scale_of(Window& window) {
  Result<double> scale = window.scale_factor();
  return scale && std::isfinite(*scale) && *scale > 0 ? *scale : 0;
}

template <class T>
T scaled_by(T value, double factor) {
  double result = std::round(static_cast<double>(value) * factor);
  result = std::clamp(result, static_cast<double>(std::numeric_limits<T>::min()),
                      static_cast<double>(std::numeric_limits<T>::max()));
  return static_cast<T>(result);
}

class WindowStateComponent final : public Component {
 public:
  WindowStateComponent(std::string identifier, WindowStateSettings settings)
      : identifier_(std::move(identifier)), settings_(std::move(settings)) {}
  std::string_view name() const override { return "window-state"; }

  Status initialize(Host& host) override {
    std::optional<std::filesystem::path> folder = host.folders().roaming_data_dir(identifier_);
    if (!folder) return Status::success();
    file_ = *folder / settings_.file_name;
    Result<std::string> text = host.files().read(*file_, kMaxSettingsFileBytes);
    std::map<std::string, Json> records;
    if (text) {
      records = parse_window_state(*text);
      // An empty object is a file without windows; anything else that gives none is not the layout.
      if (records.empty() && !is_empty_object(*text))
        log::warn(
            log::target::window, "pencere durumu okunamadı, pencereler varsayılan yerinde açılıyor",
            {log::display("path", file_->string()), log::display("error", "not a window-state record")});
    } else if (std::error_code missing; std::filesystem::exists(*file_, missing)) {
      log::warn(log::target::window, "pencere durumu okunamadı, pencereler varsayılan yerinde açılıyor",
                {log::display("path", file_->string()), log::display("error", text.error())});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    records_ = std::move(records);
    return Status::success();
  }

  void on_window_created(Host& host, Window& window) override {
    const std::string label = window.label();
    std::optional<WindowRecord> saved;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = records_.find(label);
      if (found != records_.end()) saved = record_from_json(found->second);
    }
    restoring_.store(true);
    if (saved && !is_default(*saved)) {
      // Saved at another scale: the same logical size and places at this one, kept as such.
      WindowRecord here = in_scale(*saved, scale_of(window));
      if (here != *saved) store(label, here);
      restore(host, window, here);
    } else {
      store(label, current(window, WindowRecord{}));
      if (window.show()) (void)window.focus();
    }
    restoring_.store(false);
    window.add_event_handler([this, label, &window](WindowEvent& event) { follow(label, window, event); });
    std::lock_guard<std::mutex> lock(mutex_);
    records_.emplace(label, record_to_json(WindowRecord{}));
  }

  void on_exit(Host& host) override {
    if (!file_) return;
    std::map<std::string, Json> records;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records = records_;
    }
    for (auto& [label, value] : records) {
      std::shared_ptr<Window> window = host.window(label);
      std::optional<WindowRecord> record = record_from_json(value);
      if (window && record) value = record_to_json(current(*window, *record));
    }
    Status saved = host.files().create_dirs(file_->parent_path());
    if (saved) saved = host.files().replace(*file_, window_state_text(records));
    if (!saved)
      log::warn(log::target::window, "pencere durumu kaydedilemedi",
                {log::display("path", file_->string()), log::display("error", saved.error())});
  }

 private:
  // A failed step skips the rest.
  void restore(Host& host, Window& window, const WindowRecord& record) {
    if (!window.set_decorated(record.decorated)) return;
    // A display that gives windows no position (a Wayland compositor places them itself) is not asked
    // to put one anywhere; the record keeps its place for a display that does.
    if (window.outer_position() && on_a_monitor(host.monitors(), record)) {
      PhysicalPosition at = record.maximized ? PhysicalPosition{record.prev_x, record.prev_y}
                                             : PhysicalPosition{record.x, record.y};
      if (!window.set_outer_position(at)) return;
    }
    if (!window.set_inner_size({record.width, record.height})) return;
    if (record.maximized && !window.maximize()) return;
    if (!window.set_fullscreen(record.fullscreen)) return;
    if (record.visible && window.show()) (void)window.focus();
  }

  // The window's record as it is now, starting from the kept one. A full-screen window has the monitor's
  // size and place, not its own, so the record keeps those it had before; a page's full screen is not
  // kept at all (the page has let go of it by the next start).
  static bool is_default(WindowRecord record) {
    record.scale = 0;
    return record == WindowRecord{};
  }

  WindowRecord current(Window& window, WindowRecord record) {
    record = in_scale(record, scale_of(window));
    record.maximized = flag(window.is_maximized());
    record.visible = flag(window.is_visible());
    const bool fullscreen = flag(window.is_fullscreen());
    record.fullscreen = fullscreen && !flag(window.is_page_fullscreen());
    Result<bool> decorated = window.is_decorated();
    if (decorated) record.decorated = *decorated;
    if (!record.maximized && !fullscreen && !flag(window.is_minimized())) {
      Result<PhysicalSize> size = window.inner_size();
      if (size && size->width > 0 && size->height > 0) {
        record.width = size->width;
        record.height = size->height;
      }
      if (Result<PhysicalPosition> at = window.outer_position()) {
        record.x = at->x;
        record.y = at->y;
      }
    }
    return record;
  }

  void store(const std::string& label, const WindowRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_[label] = record_to_json(record);
  }

  void follow(const std::string& label, Window& window, WindowEvent& event) {
    // An event caused by a restore that is running leaves the record alone.
    if (restoring_.load()) return;
    std::optional<WindowRecord> record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = records_.find(label);
      if (found != records_.end()) record = record_from_json(found->second);
    }
    if (!record) return;
    switch (event.kind) {
      case WindowEvent::Kind::Resized:
        if (flag(window.is_maximized()) || flag(window.is_minimized()) || flag(window.is_fullscreen()))
          return;
        *record = in_scale(*record, scale_of(window));
        record->width = event.size.width;
        record->height = event.size.height;
        break;
      case WindowEvent::Kind::Moved:
        if (flag(window.is_minimized()) || flag(window.is_fullscreen())) return;
        *record = in_scale(*record, scale_of(window));
        // Where the window already is: no move. The window system tells of the restore's own place
        // (the maximized corner of a window restored maximized) only once the restore has ended;
        // taken for a move it would put the place before maximizing out of the record.
        if (record->x == event.position.x && record->y == event.position.y) return;
        record->prev_x = record->x;
        record->prev_y = record->y;
        record->x = event.position.x;
        record->y = event.position.y;
        break;
      // The window is about to go: whether the user closed it or the program did, the record is taken
      // while it still shows how the window was (at exit it no longer exists).
      // The size and places stay the same logical ones.
      case WindowEvent::Kind::ScaleFactorChanged:
        *record = in_scale(*record, event.scale_factor);
        break;
      case WindowEvent::Kind::CloseRequested:
      case WindowEvent::Kind::Closing:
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
  std::atomic<bool> restoring_{false};
};

}  // namespace

std::optional<WindowRecord> record_from_json(const Json& value) {
  if (!value.is_object() || (value.size() != 10 && value.size() != 11)) return std::nullopt;
  WindowRecord record;
  if (value.size() == 11) {
    auto scale = value.find("scale");
    if (scale == value.end() || !scale->is_number() || !std::isfinite(scale->get<double>()) ||
        scale->get<double>() <= 0)
      return std::nullopt;
    record.scale = scale->get<double>();
  }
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
  if (record.scale > 0) value["scale"] = record.scale;
  return value;
}

std::map<std::string, Json> parse_window_state(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return {};
  std::map<std::string, Json> records;
  for (auto& [label, value] : parsed.items()) {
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

WindowRecord at_scale(const WindowRecord& record, double scale) {
  if (!(record.scale > 0) || !(scale > 0) || !std::isfinite(scale) || record.scale == scale) return record;
  const double factor = scale / record.scale;
  WindowRecord moved = record;
  moved.width = scaled_by(record.width, factor);
  moved.height = scaled_by(record.height, factor);
  moved.x = scaled_by(record.x, factor);
  moved.y = scaled_by(record.y, factor);
  moved.prev_x = scaled_by(record.prev_x, factor);
  moved.prev_y = scaled_by(record.prev_y, factor);
  moved.scale = scale;
  return moved;
}

WindowRecord in_scale(WindowRecord record, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return record;
  if (record.scale > 0) return at_scale(record, scale);
  record.scale = scale;  // numbers of an unknown scale are taken as they are
  return record;
}

bool on_a_monitor(const std::vector<PhysicalRect>& monitors, const WindowRecord& record) {
  for (const PhysicalRect& area : monitors) {
    int64_t left = area.x, top = area.y;
    int64_t right = left + int64_t{area.width}, bottom = top + int64_t{area.height};
    if (record.x < right && record.x + int64_t{record.width} > left && record.y < bottom &&
        record.y + int64_t{record.height} > top)
      return true;
  }
  return false;
}

std::unique_ptr<Component> make_window_state_component(std::string identifier, WindowStateSettings settings) {
  return std::make_unique<WindowStateComponent>(std::move(identifier), std::move(settings));
}

}  // namespace kelvo::platform
