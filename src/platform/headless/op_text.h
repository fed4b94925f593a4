// headless/op_text.h: how the headless host's recorded operations spell the values they carry.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/icon.h"
#include "platform/tray.h"
#include "platform/webview.h"

namespace kelvo::platform::headless {

// Up to twelve significant digits, no trailing zeros ("1.5", "800").
std::string number(double value);
// "x,y widthxheight".
std::string rect_text(const LogicalRect& r);
// The URL, "local:" before a local page's path.
std::string url_text(const WebviewUrl& url);
// "32x32" for an icon, "none" without one.
std::string icon_text(const std::optional<Icon>& icon);
const char* yes_no(bool value);  // "true" or "false"
const char* permission_name(PermissionKind kind);
const char* decision_name(PermissionDecision decision);
// The menu as one line: `id "text"`, `[x] id "text"` for a checked item, `"text" {...}`, `---`.
std::string menu_text(const std::vector<TrayMenuItem>& items);
// "left up", "right down", "double", "enter", "move", "leave".
std::string tray_event_text(const TrayIconEvent& event);

}  // namespace kelvo::platform::headless
