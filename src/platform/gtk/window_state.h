// gtk/window_state.h: window-state persistence: each window's size, position, maximized, visible,
// decorated and full-screen state, restored when the window is created and saved when the loop exits.
#pragma once
#include <memory>
#include <string>

#include "json.h"
#include "platform/host.h"

namespace kelvo::platform::gtk {

// One window's record; the default record counts as no record.
struct WindowRecord {
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0, prev_x = 0, prev_y = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  bool operator==(const WindowRecord&) const = default;
};

// The file's records by label; a file that is not exactly the layout gives none. Records of labels the
// program does not create are kept as they were read.
std::map<std::string, Json> parse_window_state(std::string_view text);
std::optional<WindowRecord> record_from_json(const Json& value);
Json record_to_json(const WindowRecord& record);
// The file's text: indented by two spaces, without a final line feed.
std::string window_state_text(const std::map<std::string, Json>& records);

std::unique_ptr<Component> make_window_state_component(std::string identifier, WindowStateSettings settings);

}  // namespace kelvo::platform::gtk
