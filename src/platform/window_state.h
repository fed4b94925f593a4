// window_state.h: window-state persistence, shared by every host: each window's size, position,
// maximized, visible, decorated and full-screen state, kept in a file between runs, restored when the
// window is created and saved when the event loop exits.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/host.h"

namespace kelvo::platform {

// One window's record; the default record counts as no record.
struct WindowRecord {
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0, prev_x = 0, prev_y = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  // The window's scale factor when the size and places were taken; 0: not known (a file of an earlier
  // build, whose numbers are taken as they are).
  double scale = 0;
  bool operator==(const WindowRecord&) const = default;
};

// The file's records by label; a file that is not exactly the layout gives none. A record has the ten
// keys, and "scale" after them when its scale is known. Records of labels the
// program does not create are kept as they were read.
std::map<std::string, Json> parse_window_state(std::string_view text);
std::optional<WindowRecord> record_from_json(const Json& value);
Json record_to_json(const WindowRecord& record);
// The file's text: indented by two spaces, without a final line feed.
std::string window_state_text(const std::map<std::string, Json>& records);

// The record's size and places at another scale factor: the same logical size and places. A record of
// an unknown scale, or a scale that is not a positive number, is given back as it is.
WindowRecord at_scale(const WindowRecord& record, double scale);
// The record at the scale, a record of an unknown scale taken as one at that scale.
WindowRecord in_scale(WindowRecord record, double scale);

// True when the rectangle (x, y, width, height) of the record meets one of the monitors.
bool on_a_monitor(const std::vector<PhysicalRect>& monitors, const WindowRecord& record);

// The component: reads the file in the roaming folder of the identifier when the application is built,
// restores and then follows each window, and writes the whole file in the exit hook only.
std::unique_ptr<Component> make_window_state_component(std::string identifier, WindowStateSettings settings);

}  // namespace kelvo::platform
