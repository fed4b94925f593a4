// headless/op_text.cpp: the spelling of values in the headless host's recorded operations.
#include "platform/headless/op_text.h"

#include <iomanip>
#include <sstream>

namespace kelvo::platform::headless {

std::string number(double value) {
  std::ostringstream out;
  // In the default float format the precision counts significant digits and trailing zeros are
  // dropped, so 800.0 gives "800", 1.0/3 gives "0.333333333333", and 1e13 (an exponent at or above
  // 12) switches to "1e+13".
  out << std::setprecision(12) << value;
  return out.str();
}

std::string rect_text(const LogicalRect& r) {
  // For x=10, y=20, width=800, height=600 this gives "10,20 800x600".
  return number(r.x) + "," + number(r.y) + " " + number(r.width) + "x" + number(r.height);
}

std::string url_text(const WebviewUrl& url) {
  // Only the Local kind gets the "local:" prefix; every other kind prints its value unchanged.
  return (url.kind == WebviewUrl::Kind::Local ? "local:" : "") + url.value;
}

std::string icon_text(const std::optional<Icon>& icon) {
  if (!icon) return "none";
  // Only the dimensions are printed, so two different pictures of the same size spell the same.
  return std::to_string(icon->width) + "x" + std::to_string(icon->height);
}

const char* yes_no(bool value) {
  return value ? "true" : "false";
}

const char* permission_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Notifications:
      return "notifications";
    case PermissionKind::ClipboardRead:
      return "clipboard-read";
    case PermissionKind::Media:
      return "media";
    case PermissionKind::Geolocation:
      return "geolocation";
    case PermissionKind::Other:
      return "other";
  }
  // Reached only for a value outside the listed enumerators, such as a cast integer; it falls back
  // to "other".
  return "other";
}

const char* decision_name(PermissionDecision decision) {
  switch (decision) {
    case PermissionDecision::Default:
      return "default";
    case PermissionDecision::Grant:
      return "grant";
    case PermissionDecision::Deny:
      return "deny";
  }
  // As above, an unlisted value reads as "default".
  return "default";
}

std::string menu_text(const std::vector<TrayMenuItem>& items) {
  std::string out;
  for (const TrayMenuItem& item : items) {
    // The separator goes before every entry except the first, so an empty menu gives "".
    if (!out.empty()) out += ", ";
    switch (item.kind) {
      case TrayMenuItem::Kind::Item:
        out += item.id + " \"" + item.text + "\"";
        break;
      case TrayMenuItem::Kind::Check:
        out += std::string(item.checked ? "[x] " : "[ ] ") + item.id + " \"" + item.text + "\"";
        break;
      case TrayMenuItem::Kind::Submenu:
        // A submenu shows its text but not its id, and recurses into its children, e.g. `"More" {a
        // "A", ---}`.
        out += "\"" + item.text + "\" {" + menu_text(item.children) + "}";
        break;
      case TrayMenuItem::Kind::Separator:
        out += "---";
        break;
    }
  }
  return out;
}

std::string tray_event_text(const TrayIconEvent& event) {
  using Kind = TrayIconEvent::Kind;
  switch (event.kind) {
    case Kind::Click: {
      // Any button that is neither Left nor Right is spelled "middle".
      const char* button = event.button == TrayIconEvent::Button::Left    ? "left"
                           : event.button == TrayIconEvent::Button::Right ? "right"
                                                                          : "middle";
      return std::string(button) + (event.released ? " up" : " down");
    }
    case Kind::DoubleClick:
      return "double";
    case Kind::Enter:
      return "enter";
    case Kind::Move:
      return "move";
    case Kind::Leave:
      return "leave";
  }
  // Reached only for an event kind outside the listed ones.
  return "?";
}

}  // namespace kelvo::platform::headless
